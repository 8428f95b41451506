// The command's --follow: after the first run, the folder watched and the
// rows, the result file and the report kept as a fresh run would make them.
#ifndef LOGCOLLECTOR_CLI_FOLLOW_H_
#define LOGCOLLECTOR_CLI_FOLLOW_H_

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collection_run.h"
#include "collect/follow.h"
#include "report/limits.h"

namespace cli {

struct FollowSettings {
  std::chrono::milliseconds interval{2000};
  bool poll_only = false;                     // no notifications, only listings
  const report::SpecLimits* limits = nullptr;  // failures said as they come
  // With a report: its control charts' new signals said after each batch,
  // the charts' limits from this many units (report::ReportOptions).
  bool say_signals = false;
  std::size_t baseline = 100;
};

// What the loop does with what it finds.
struct FollowActions {
  std::function<void(std::string_view row)> print_row;  // to stdout
  std::function<void(const std::string& message)> say;  // to stderr
  std::function<void(const collect::CollectError& error)> say_error;
  // Writes the result file and the report from `table`; throws
  // collect::CollectError when a write fails (it is said, and the follow
  // goes on).
  std::function<void(collect::RunResult table)> write_files;
};

// Watches the folder of the pattern `follower` follows until an interrupt
// (Ctrl+C): each batch of changes is read once it has held still, its rows
// printed, and the files rewritten at most once an interval, whole, when
// every log has been read and none fails. Returns once a write under way
// has ended, with the exit status 0.
int FollowFolder(collect::LogFollower& follower, const std::string& folder,
                 const FollowSettings& settings, const FollowActions& actions);

// The lines that say which limits a data row's values break, one per
// channel: "DATE CSN CHANNEL VALUE above HIGH" (or "below LOW"), the limit
// written with as many decimals as the value. `header` names the channels.
std::vector<std::string> LimitFailures(std::string_view header, std::string_view row,
                                       const report::SpecLimits& limits);

// The control-chart signals of `table`'s channels that `known` does not
// hold yet, each as "DATE CSN CHANNEL: WHAT" (the unit the signal starts
// at); all of them are added to `known`. A signal is known by its channel,
// its rule and that unit's CSN, so that one that only moves as rows come
// is not new.
std::vector<std::string> NewSignals(const collect::RunResult& table, std::size_t baseline,
                                    std::set<std::string>* known);

}  // namespace cli

#endif  // LOGCOLLECTOR_CLI_FOLLOW_H_
