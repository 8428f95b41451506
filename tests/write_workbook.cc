// Writes the workbook of a collection run with limits of the caller's
// choosing, for tests that cannot make a million rows or 16,384 columns:
//
//   write_workbook PATTERN FILE.xlsx ROWS_PER_SHEET COLUMNS TEXT_CHARACTERS
//
// Takes the locale from the environment, as the window does. Prints a
// failure's message on stderr and exits with 1.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/workbook.h"

namespace {

class NoSink : public collect::RunSink {
 public:
  void RowCompleted(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: write_workbook PATTERN FILE.xlsx ROWS COLUMNS CHARACTERS\n", stderr);
    return 2;
  }
  std::setlocale(LC_ALL, "");
  collect::WorkbookLimits limits;
  limits.rows_per_sheet = std::strtoull(argv[3], nullptr, 10);
  limits.columns = std::strtoull(argv[4], nullptr, 10);
  limits.text_characters = std::strtoull(argv[5], nullptr, 10);
  try {
    NoSink sink;
    const collect::RunResult result = collect::RunCollection(argv[1], sink);
    collect::WriteWorkbookFile(argv[2], result.rows, {"test", "write_workbook"}, limits);
  } catch (const collect::CollectError& error) {
    std::fprintf(stderr, "%s\n", collect::MessageAsShown(error.what()).c_str());
    return 1;
  }
  return 0;
}
