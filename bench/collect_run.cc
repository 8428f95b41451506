// One collection run through the core, with or without reading ahead, so
// that a benchmark can set the two side by side in one binary.
//
// usage: collect_run [--in-turn | --threads N] PATTERN OUTPUT
//        collect_run --list-only PATTERN
//
// --in-turn reads every log in turn on the run's thread, as the run did
// before it read ahead; --threads sets the size of the pool that reads
// ahead. The table is written to OUTPUT. --list-only lists and sorts the
// logs as a run does, reads none, and prints how many there are.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/list_files.h"
#include "collect/sort_names.h"
#include "collect/save.h"

namespace {

class NoSink : public collect::RunSink {
 public:
  void RowCompleted(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--list-only") {
    const collect::LogPattern parts = collect::SplitLogPattern(argv[2]);
    std::vector<std::string> names =
        collect::ListFiles(parts.folder, parts.file_pattern,
                           collect::lfoNoDirectories | collect::lfoRelativeNames, 0, 0);
    collect::SortLogNames(&names, platform::Collator());
    std::printf("%zu\n", names.size());
    return 0;
  }
  int arg = 1;
  collect::ReadOptions reading;
  if (argc > 1 && std::string_view(argv[1]) == "--in-turn") {
    reading.read_ahead.threads = 0;
    ++arg;
  } else if (argc > 2 && std::string_view(argv[1]) == "--threads") {
    reading.read_ahead.threads = std::strtoul(argv[2], nullptr, 10);
    arg += 2;
  }
  if (argc - arg != 2) {
    std::fputs("usage: collect_run [--in-turn | --threads N] PATTERN OUTPUT\n", stderr);
    return 2;
  }
  try {
    NoSink sink;
    const collect::RunResult result =
        collect::RunCollection(argv[arg], sink, collect::kNativePaths, reading);
    collect::WriteResultFile(argv[arg + 1], result.rows);
  } catch (const collect::CollectError& error) {
    std::fprintf(stderr, "collect_run: %s\n", error.what());
    return 1;
  }
  return 0;
}
