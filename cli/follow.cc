#include "cli/follow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <vector>

#include "platform/folder_watch.h"
#include "report/channel_stats.h"
#include "report/control_chart.h"
#include "report/time_order.h"

namespace cli {
namespace {

using Clock = collect::LogFollower::Clock;

// Prints what the follower finds as it finds it.
class Announcer : public collect::FollowEvents {
 public:
  Announcer(const collect::LogFollower& follower, const FollowSettings& settings,
            const FollowActions& actions)
      : follower_(follower), settings_(settings), actions_(actions) {}

  void HeaderRead(std::string_view row) override { actions_.print_row(row); }
  void RowRead(std::string_view row) override {
    actions_.print_row(row);
    if (settings_.limits == nullptr) return;
    for (const std::string& line : LimitFailures(follower_.header(), row, *settings_.limits)) {
      actions_.say(line);
    }
  }
  void LogReplaced(std::string_view csn) override {
    actions_.say("replaced the row of " + std::string(csn));
  }
  void LogRemoved(std::string_view csn) override {
    actions_.say("removed the row of " + std::string(csn));
  }
  void LogFailed(const collect::CollectError& error) override { actions_.say_error(error); }


 private:
  const collect::LogFollower& follower_;
  const FollowSettings& settings_;
  const FollowActions& actions_;
};

std::string WithDecimals(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 15), value);
  return text;
}

}  // namespace

std::vector<std::string> LimitFailures(std::string_view header, std::string_view row,
                                       const report::SpecLimits& limits) {
  std::vector<std::string> names, fields, lines;
  report::SplitTableRow(header, &names);
  report::SplitTableRow(row, &fields);
  for (std::size_t i = 2; i < names.size() && i < fields.size(); ++i) {
    const report::ChannelLimits* channel = limits.Find(names[i]);
    double value = 0;
    int decimals = 0;
    if (channel == nullptr || !report::ParseDecimal(fields[i], &value, &decimals)) continue;
    const std::string start = fields[0] + " " + fields[1] + " " + names[i] + " " + fields[i];
    if (channel->high && value > *channel->high) {
      lines.push_back(start + " above " + WithDecimals(*channel->high, decimals));
    } else if (channel->low && value < *channel->low) {
      lines.push_back(start + " below " + WithDecimals(*channel->low, decimals));
    }
  }
  return lines;
}

std::vector<std::string> NewSignals(const collect::RunResult& table, std::size_t baseline,
                                    std::set<std::string>* known) {
  std::vector<std::string> said;
  if (table.rows.size() < 2) return said;
  std::vector<std::string> names;
  report::SplitTableRow(table.rows[0], &names);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> dates;
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    rows.emplace_back();
    report::SplitTableRow(table.rows[r], &rows.back());
    dates.push_back(rows.back().empty() ? std::string() : rows.back()[0]);
  }
  const report::TimeOrder order = report::OrderByTestTime(dates);
  for (std::size_t c = 2; c < names.size(); ++c) {
    std::vector<double> values;
    for (const std::vector<std::string>& fields : rows) {
      double value = std::numeric_limits<double>::quiet_NaN();
      int decimals = 0;
      if (c < fields.size()) report::ParseDecimal(fields[c], &value, &decimals);
      values.push_back(value);
    }
    for (const report::Signal& signal : report::FindSignals(values, order, baseline)) {
      const std::vector<std::string>& fields = rows[signal.row];
      const std::string csn = fields.size() > 1 ? fields[1] : std::string();
      const std::string key = names[c] + '\n' + std::to_string(static_cast<int>(signal.rule)) +
                              '\n' + csn;
      if (known->insert(key).second) {
        said.push_back(fields[0] + " " + csn + " " + names[c] + ": " + signal.text);
      }
    }
  }
  return said;
}

int FollowFolder(collect::LogFollower& follower, const std::string& folder,
                 const FollowSettings& settings, const FollowActions& actions) {
  platform::FolderWatch watch;
  const bool notified = !settings.poll_only && !platform::IsRemoteFolder(folder) &&
                        watch.Start(folder);
  // Notifications can be lost (an overflow, a folder replaced): a listing
  // runs now and then all the same, less often than when it is all there
  // is, as it is while the folder is gone and its watch with it.
  const std::chrono::milliseconds safety_listing_every =
      std::max(settings.interval * 30, std::chrono::milliseconds(60000));
  // Where the system announces each write, a log whose writes have
  // stopped for a moment is read: a later piece is announced too and the
  // log read again.
  const std::chrono::milliseconds settle =
      notified ? std::min(settings.interval, std::chrono::milliseconds(250)) : settings.interval;
  follower.set_settle(settle);
  // Ctrl+C is not kept waiting by a listing or a batch of reads.
  follower.set_stop([] { return platform::StopRequested(); });
  // Where every listing is all there is, a large folder's logs that have
  // held still are looked at in turns, each within 30 listings: a log
  // rewritten long after it was written is read again within 31 intervals.
  // Stating each log every interval would cost more than listing it.
  if (!notified) follower.set_sweep(1000, 30);
  Announcer announcer(follower, settings, actions);
  // The signals of the first run's table are not news.
  std::set<std::string> known_signals;
  if (settings.say_signals && follower.Complete()) {
    NewSignals(follower.Table(), settings.baseline, &known_signals);
  }
  Clock::time_point last_listing = Clock::time_point();
  Clock::time_point last_write = Clock::now();
  bool unwritten = false;  // the table changed since the files were written
  bool listing_due = true;
  bool look_due = false;  // at what was announced, and at the logs settling
  while (!platform::StopRequested()) {
    const std::chrono::milliseconds listing_every =
        watch.Watching() ? safety_listing_every : settings.interval;
    const Clock::time_point now = Clock::now();
    if (listing_due || now - last_listing >= listing_every) {
      // The listing sees whatever was announced before it began.
      watch.TakeChanged();
      unwritten |= follower.Poll(now, announcer);
      last_listing = now;
      listing_due = look_due = false;
    } else if (look_due) {
      unwritten |= follower.Look(watch.TakeChanged(), now, announcer);
      look_due = false;
    }
    // What a stop cut short is not written: only a write under way ends first.
    if (platform::StopRequested()) break;
    if (unwritten && follower.Settled() && now - last_write >= settings.interval) {
      if (follower.Complete()) {
        collect::RunResult table = follower.Table();
        if (settings.say_signals) {
          for (const std::string& line : NewSignals(table, settings.baseline, &known_signals)) {
            actions.say(line);
          }
        }
        try {
          actions.write_files(std::move(table));
        } catch (const collect::CollectError& error) {
          actions.say_error(error);
        }
      }
      // A table that fails is written again only once it changes: what
      // failed has been said.
      unwritten = false;
      last_write = now;
    }
    // Logs still settling are looked at again when their time is up;
    // otherwise the wait ends with a notification or the next listing.
    std::chrono::milliseconds wait = listing_every - std::chrono::duration_cast<
                                                         std::chrono::milliseconds>(
                                                         Clock::now() - last_listing);
    if (!follower.Settled() || unwritten) wait = std::min(wait, settle / 2);
    const platform::FolderWatch::Woken woken =
        watch.Wait(std::max(wait, std::chrono::milliseconds(10)));
    // An overflow leaves only a listing to tell what changed; otherwise
    // only the entries announced are looked at, and the logs settling.
    if (woken == platform::FolderWatch::Woken::kOverflow) listing_due = true;
    if (woken == platform::FolderWatch::Woken::kChanged || !follower.Settled()) look_due = true;
  }
  return 0;
}

}  // namespace cli
