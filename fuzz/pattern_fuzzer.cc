// The pattern split and the CSN cut: input is a pattern, a NUL, and a
// file name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/collection_run.h"

namespace {

void Check(std::string_view pattern, std::string_view name, const collect::PathSyntax& syntax) {
  const collect::LogPattern parts = collect::SplitLogPattern(pattern, syntax);
  if (parts.folder + parts.file_pattern != pattern) std::abort();
  if (!parts.folder.empty() && !syntax.EndsInDelimiter(parts.folder)) std::abort();
  if (parts.file_pattern.find_first_of(syntax.delimiters) != std::string::npos) std::abort();
  if (!parts.has_star()) return;
  if (parts.beginning().size() + 1 + parts.ending().size() != parts.file_pattern.size()) std::abort();
  const std::string_view csn = collect::CutCsn(name, parts.beginning(), parts.ending(), syntax);
  if (csn.empty()) return;
  // The CSN is a part of the name...
  if (csn.data() <= name.data() && !parts.beginning().empty()) std::abort();
  if (csn.data() < name.data() || csn.data() + csn.size() > name.data() + name.size()) {
    std::abort();
  }
  // ...with exactly the two lengths cut off where a byte is a character.
  const auto ascii = [](std::string_view text) {
    for (unsigned char c : text) {
      if (c >= 0x80) return false;
    }
    return true;
  };
  if (!syntax.utf8_names || (ascii(name) && ascii(parts.file_pattern))) {
    if (csn.data() != name.data() + parts.beginning().size()) std::abort();
    if (csn.size() + parts.beginning().size() + parts.ending().size() != name.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view name = split == std::string_view::npos ? "" : input.substr(split + 1);
  Check(pattern, name, collect::kPosixPaths);
  Check(pattern, name, collect::kWindowsPaths);
  return 0;
}
