// The report's channels split by a group of units: the value of a log line
// such as "Station ID: NEST-A", so that two test nests or fixtures that
// measure apart show as two sets of figures instead of one wide one.
#ifndef LOGCOLLECTOR_REPORT_GROUPS_H_
#define LOGCOLLECTOR_REPORT_GROUPS_H_

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "report/channel_stats.h"
#include "report/limits.h"
#include "report/report.h"

namespace report {

// The page shows at most this many groups per channel: the largest ones.
// A key whose value differs from unit to unit (a serial) groups nothing.
inline constexpr std::size_t kShownGroups = 20;

// One group's figures in one channel.
struct GroupStats {
  std::string group;         // the key's value; "" for units without it
  std::size_t units = 0;     // data rows in the group
  std::size_t numeric = 0;   // of them with a number in this channel
  // As ChannelStats has them: NaN without numbers, the standard deviation
  // (n - 1) also with one.
  double mean = 0, sd = 0;
  // With limits on the channel: the units whose number lies within them
  // (an empty or text value fails), and the overall capability index of
  // the group's mean and deviation (as Capability::ppk); NaN without.
  std::size_t within = 0;
  double ppk = 0;
};

// The data rows' groups: their distinct values in byte order, "" (the
// units without the key's line) last, and the rows of each.
struct UnitGroups {
  std::vector<std::string> names;
  std::vector<std::size_t> units;  // per group, its count of data rows
  // The data rows group by group, each group's in table order: those of
  // group g are rows[first[g]] to rows[first[g + 1] - 1].
  std::vector<std::size_t> rows, first;
  // The kShownGroups largest (of equal ones the first), which the page
  // shows.
  std::vector<bool> shown;
};

// The groups of `rows` data rows from `groups` (one a data row; a row
// beyond it counts as "").
UnitGroups IndexUnitGroups(const std::vector<std::string>& groups, std::size_t rows);

// Splits one channel's `values` (one a data row, NaN for an empty or text
// value) by `groups`: one entry per shown group, in their order.
std::vector<GroupStats> ComputeGroupStats(const std::vector<double>& values,
                                          const UnitGroups& groups,
                                          const ChannelLimits* limits);

// Whether a channel's groups differ in their means: a one-way analysis of
// variance over the groups with at least one number (the units without the
// key's line one of them), and the group that stands out most.
struct GroupDifference {
  std::size_t groups = 0;  // groups with numbers
  double p = std::numeric_limits<double>::quiet_NaN();  // of the F test; NaN below 2 groups
  // The group whose mean lies furthest from the other units' mean, by
  // that difference over its standard error, and the difference in sigmas
  // within groups (the root of the pooled variance).
  std::string group;
  double shift = std::numeric_limits<double>::quiet_NaN();
};
GroupDifference TestGroupMeans(const std::vector<double>& values, const UnitGroups& groups);

// Groups differ enough to flag when the F test's p is below 1 % shared by
// the `channels` tested (Bonferroni: 0.01 / channels) and the group that
// stands out does so by at least kFlaggedGroupShift sigmas: a long run
// finds a difference far too small to act on significant.
inline constexpr double kFlaggedGroupShift = 0.5;
bool GroupsDiffer(const GroupDifference& difference, std::size_t channels);

// The regularised incomplete beta function I_x(a, b), for x in [0, 1] and
// a, b above 0; the F test's tail is I_{d2 / (d2 + d1 F)}(d2 / 2, d1 / 2).
double IncompleteBeta(double x, double a, double b);

// Appends the page's section of groups, when `options.group_key` is set:
// per channel, per group (at most kShownGroups, the largest) the units,
// numbers, mean and standard deviation, and with limits on the channel
// the yield and Ppk. Nothing without a key.
void AppendGroups(const TableColumns& table, const ReportOptions& options, std::string* page);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_GROUPS_H_
