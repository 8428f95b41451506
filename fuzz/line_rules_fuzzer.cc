// Arbitrary bytes as a log: split into lines and run through the line
// rules, as a first log and as a later one. Errors are expected; crashes,
// hangs and lists beyond the channel bound are not.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collect/collect_error.h"
#include "collect/log_lines.h"

namespace {

void RunLog(std::string_view content, bool first_log, collect::LogState* state) {
  collect::LineSplitter lines(content);
  std::string_view line;
  std::size_t total = 0;
  while (lines.Next(&line)) {
    // Every line is a piece of the content, and together they never
    // exceed it.
    if (line.data() < content.data() || line.data() + line.size() > content.data() + content.size())
      std::abort();
    total += line.size();
    if (total > content.size()) std::abort();
    try {
      collect::ApplyLineRule(line, first_log, state);
    } catch (const collect::CollectError&) {
      return;  // the run would end here
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  collect::LogState state;
  RunLog(content, true, &state);
  state.channel_values.clear();
  RunLog(content, false, &state);
  const std::size_t bound = collect::kMaxChannelNumber + 1u;
  if (state.channel_names.size() > bound || state.channel_values.size() > bound) std::abort();
  return 0;
}
