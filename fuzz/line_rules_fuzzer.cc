// Arbitrary bytes as a log: split into lines and run through the line
// rules, as a first log and as a later one. Errors are expected; crashes,
// hangs and lists beyond the channel bound are not. The run's own way of
// applying a whole log must end in the same state and the same error, on
// the same line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collect/collect_error.h"
#include "collect/log_lines.h"

namespace {

struct Outcome {
  collect::LogState state;
  std::string error;
  std::size_t error_line = 0;
};

Outcome LineByLine(std::string_view content, bool first_log, const collect::LogState& start) {
  Outcome outcome{start, "", 0};
  collect::LineSplitter lines(content);
  std::string_view line;
  std::size_t total = 0;
  for (std::size_t number = 1; lines.Next(&line); ++number) {
    // Every line is a piece of the content, and together they never
    // exceed it.
    if (line.data() < content.data() || line.data() + line.size() > content.data() + content.size())
      std::abort();
    total += line.size();
    if (total > content.size()) std::abort();
    try {
      collect::ApplyLineRule(line, first_log, &outcome.state);
    } catch (const collect::CollectError& error) {
      outcome.error = error.what();  // the run would end here
      outcome.error_line = number;
      break;
    }
  }
  return outcome;
}

Outcome WholeLog(std::string_view content, bool first_log, const collect::LogState& start) {
  Outcome outcome{start, "", 0};
  std::size_t line = 0;
  try {
    collect::ApplyLogLines(content, first_log, &outcome.state, &line);
  } catch (const collect::CollectError& error) {
    outcome.error = error.what();
    outcome.error_line = line;
  }
  return outcome;
}

collect::LogState RunLog(std::string_view content, bool first_log, const collect::LogState& start) {
  const Outcome expected = LineByLine(content, first_log, start);
  const Outcome whole = WholeLog(content, first_log, start);
  if (whole.state.test_date != expected.state.test_date ||
      whole.state.channel_names != expected.state.channel_names ||
      whole.state.channel_values != expected.state.channel_values ||
      whole.error != expected.error || whole.error_line != expected.error_line) {
    std::abort();
  }
  return expected.state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  collect::LogState state = RunLog(content, true, collect::LogState());
  state.channel_values.clear();
  state = RunLog(content, false, state);
  const std::size_t bound = collect::kMaxChannelNumber + 1u;
  if (state.channel_names.size() > bound || state.channel_values.size() > bound) std::abort();
  return 0;
}
