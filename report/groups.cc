/*
 * Splits the channels' numbers by the group of each unit, writes the table of groups, and tests
 * whether the group means differ. IndexUnitGroups comes first: it sorts the rows by group once,
 * and ComputeGroupStats and TestGroupMeans then walk that index for one channel's values at a
 * time. AppendGroups builds the index and turns the figures into table rows. The test stands apart
 * from the table: TestGroupMeans gets its p from IncompleteBeta, and GroupsDiffer judges the
 * result. NaN marks a missing number or figure throughout.
 */
#include "report/groups.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "report/capability.h"
#include "report/format.h"

namespace report {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "99.5 %", cut so that a failure never rounds away; "–" for no unit.
std::string Percent(std::size_t part, std::size_t whole) {
  if (whole == 0) return Fixed(kNaN, 1);
  return CutPercent(static_cast<double>(part) / static_cast<double>(whole), 1);
}

// The group as the page names it: a unit without the key's line is in
// "(none)", set apart from a value that reads so.
std::string GroupLabel(const std::string& group) {
  return group.empty() ? "<i>(none)</i>" : Escaped(group);
}

// The continued fraction of the incomplete beta function, by the modified
// Lentz method.
double BetaFraction(double x, double a, double b) {
  // Both c and d serve as divisors, so one that falls to zero is replaced by this value to keep
  // the recurrence finite.
  constexpr double kTiny = 1e-300;
  double c = 1;
  double d = 1 - (a + b) * x / (a + 1);
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    // One pass applies two coefficients of the fraction, the even one and then the odd one. With x
    // = 0.5 and a = b = 1 the first pass has the terms 0 and -0.25; h starts at 2 and stays there.
    for (const double term : {m * (b - m) * x / ((a + m2 - 1) * (a + m2)),
                              -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1))}) {
      d = 1 + term * d;
      if (std::fabs(d) < kTiny) d = kTiny;
      c = 1 + term / c;
      if (std::fabs(c) < kTiny) c = kTiny;
      d = 1 / d;
      h *= d * c;
    }
    // A last factor this close to 1 means h has settled. The cap on m bounds the loop, and h is
    // returned as it stands then.
    if (std::fabs(d * c - 1) < 1e-15) break;
  }
  return h;
}

}  // namespace

double IncompleteBeta(double x, double a, double b) {
  // The two ends return early, since log(x) or log1p(-x) would be infinite there.
  if (!(x > 0)) return 0;
  if (!(x < 1)) return 1;
  // Summed as logarithms because the gamma function itself overflows a double above about 171,
  // which a few hundred units already reach. For x = 0.5 and a = b = 1 this is 0.25.
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  // The fraction converges fast on the side of the mean a / (a + b).
  if (x < (a + 1) / (a + b + 2)) return front * BetaFraction(x, a, b) / a;
  // Uses I_x(a, b) = 1 - I_(1-x)(b, a). Swapping both pairs leaves `front` unchanged, so it serves
  // either branch. With x = 0.5 and a = b = 1 the result is 1 - 0.25 * 2 / 1 = 0.5.
  return 1 - front * BetaFraction(1 - x, b, a) / b;
}

GroupDifference TestGroupMeans(const std::vector<double>& values, const UnitGroups& groups) {
  struct Sums {
    std::size_t count = 0;
    double mean = 0, m2 = 0;  // Welford's
  };
  std::vector<Sums> of_group(groups.names.size());
  std::size_t total = 0;
  double total_sum = 0;
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    Sums& sums = of_group[g];
    for (std::size_t at = groups.first[g]; at < groups.first[g + 1]; ++at) {
      const std::size_t row = groups.rows[at];
      // A row beyond the end of `values` counts as one without a number.
      const double value = row < values.size() ? values[row] : kNaN;
      if (std::isnan(value)) continue;
      ++sums.count;
      const double delta = value - sums.mean;
      sums.mean += delta / static_cast<double>(sums.count);
      // Takes one factor from the old mean and one from the new, so the order of these lines
      // matters. For 2 and then 4, delta is 2, the mean becomes 3 and m2 becomes 2 * (4 - 3) = 2,
      // the sum of squared deviations.
      sums.m2 += delta * (value - sums.mean);
    }
    total += sums.count;
    total_sum += sums.mean * static_cast<double>(sums.count);
  }
  GroupDifference difference;
  double within = 0;
  for (const Sums& sums : of_group) {
    if (sums.count == 0) continue;
    ++difference.groups;
    within += sums.m2;
  }
  // The test needs two groups and more numbers than groups, or n - k below would be zero. Three
  // groups of one number each return here with their count set and p still NaN.
  if (difference.groups < 2 || total <= difference.groups) return difference;
  const double n = static_cast<double>(total);
  const double k = static_cast<double>(difference.groups);
  const double grand = total_sum / n;
  double between = 0;
  for (const Sums& sums : of_group) {
    // A group without numbers adds nothing, as its count is 0.
    between += static_cast<double>(sums.count) * (sums.mean - grand) * (sums.mean - grand);
  }
  const double within_variance = within / (n - k);
  // Groups that are each constant have no spread to measure the means against, so p and shift stay
  // NaN. The negated comparison catches a NaN variance too.
  if (!(within_variance > 0) || !std::isfinite(within_variance) || !std::isfinite(between)) {
    return difference;
  }
  const double f = (between / (k - 1)) / within_variance;
  // For the groups {1, 2, 3} and {3, 4, 5}, n = 6 and k = 2; `between` is 6 and `within` 4, so the
  // variance is 1 and f = 6. Then p = I_0.4(2, 0.5), about 0.07.
  difference.p = IncompleteBeta((n - k) / ((n - k) + (k - 1) * f), (n - k) / 2, (k - 1) / 2);
  const double sigma = std::sqrt(within_variance);
  // Lies below every possible score, so the first group with numbers is taken even when its shift
  // is 0. Of equal scores the earlier group stays.
  double largest = -1;
  for (std::size_t g = 0; g < of_group.size(); ++g) {
    const Sums& sums = of_group[g];
    if (sums.count == 0 || sums.count == total) continue;
    const double size = static_cast<double>(sums.count);
    // The mean of all other numbers, recovered from the totals without a second walk. For {1, 2,
    // 3} against {3, 4, 5} it is (18 - 6) / 3 = 4, which gives a shift of -2.
    const double others = (total_sum - sums.mean * size) / (n - size);
    const double shift = (sums.mean - others) / sigma;
    const double score = std::fabs(shift) / std::sqrt(1 / size + 1 / (n - size));
    if (score > largest) {
      largest = score;
      difference.group = groups.names[g];
      difference.shift = shift;
    }
  }
  return difference;
}

bool GroupsDiffer(const GroupDifference& difference, std::size_t channels) {
  // Comparisons with NaN are false, so a channel that could not be tested is not flagged. With 20
  // channels p must be below 0.0005; a count of 0 is taken as 1.
  return difference.p < 0.01 / static_cast<double>(std::max<std::size_t>(channels, 1)) &&
         std::fabs(difference.shift) >= kFlaggedGroupShift;
}

// Numbers the groups as they first appear, sorts those numbers, then fills `rows` by counting. For
// "B", "", "A", "B" the names become "A", "B", ""; `units` is 1, 2, 1, `first` is 0, 1, 3, 4 and
// `rows` is 2, 0, 3, 1.
UnitGroups IndexUnitGroups(const std::vector<std::string>& groups, std::size_t rows) {
  // The groups as they come, each row's among them.
  std::vector<std::string_view> seen;
  std::vector<std::size_t> seen_of_row(rows);
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::string_view group = row < groups.size() ? groups[row] : std::string_view();
    // The size before the push is the new group's index; for a known group try_emplace leaves the
    // stored index alone. The keys are views into `groups`, which must not change meanwhile.
    const auto [at, added] = index_of.try_emplace(group, seen.size());
    if (added) seen.push_back(group);
    seen_of_row[row] = at->second;
  }
  // Then in their order.
  std::vector<std::size_t> order(seen.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (seen[a].empty() != seen[b].empty()) return seen[b].empty();
    return seen[a] < seen[b];
  });
  UnitGroups indexed;
  std::vector<std::size_t> place(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The inverse of `order`: from a group's number by first appearance to its sorted position.
    place[order[i]] = i;
    indexed.names.emplace_back(seen[order[i]]);
  }
  indexed.units.assign(order.size(), 0);
  for (std::size_t row = 0; row < rows; ++row) ++indexed.units[place[seen_of_row[row]]];
  indexed.first.assign(order.size() + 1, 0);
  for (std::size_t g = 0; g < order.size(); ++g) {
    indexed.first[g + 1] = indexed.first[g] + indexed.units[g];
  }
  indexed.rows.resize(rows);
  // The next free slot of each group. Rows are placed in ascending order, which keeps each group
  // in table order.
  std::vector<std::size_t> next(indexed.first.begin(), indexed.first.end() - 1);
  for (std::size_t row = 0; row < rows; ++row) indexed.rows[next[place[seen_of_row[row]]]++] = row;

  indexed.shown.assign(order.size(), true);
  if (order.size() > kShownGroups) {
    std::vector<std::size_t> by_size(order.size());
    for (std::size_t g = 0; g < by_size.size(); ++g) by_size[g] = g;
    // The sort must be stable: among groups of equal size, those earlier in name order are the
    // ones kept.
    std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
      return indexed.units[a] > indexed.units[b];
    });
    for (std::size_t i = kShownGroups; i < by_size.size(); ++i) indexed.shown[by_size[i]] = false;
  }
  return indexed;
}

std::vector<GroupStats> ComputeGroupStats(const std::vector<double>& values,
                                          const UnitGroups& groups,
                                          const ChannelLimits* limits) {
  std::vector<GroupStats> stats;
  std::vector<double> numbers;
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    // Hidden groups get no entry, so positions in the result need not match those in
    // `groups.names`.
    if (!groups.shown[g]) continue;
    GroupStats entry;
    entry.group = groups.names[g];
    entry.units = groups.units[g];
    numbers.clear();
    for (std::size_t at = groups.first[g]; at < groups.first[g + 1]; ++at) {
      const std::size_t row = groups.rows[at];
      const double value = row < values.size() ? values[row] : kNaN;
      if (std::isnan(value)) continue;
      numbers.push_back(value);
      // A unit without a number is in `units` but never gets here, so it lowers the yield: 8
      // within out of 10 units is 80 %, whatever the other two hold.
      if (limits != nullptr && WithinLimits(value, *limits)) ++entry.within;
    }
    entry.numeric = numbers.size();
    const ChannelStats figures = ComputeChannelStats(numbers, 0);
    entry.mean = figures.mean;
    entry.sd = figures.sd;
    entry.ppk = kNaN;
    if (limits != nullptr) {
      Capability capability;
      ComputeIndices(*limits, entry.mean, entry.sd, kNaN, &capability);
      entry.ppk = capability.ppk;
    }
    stats.push_back(std::move(entry));
  }
  return stats;
}

void AppendGroups(const TableColumns& table, const ReportOptions& options, std::string* page) {
  if (options.group_key.empty()) return;
  const auto line = [page](std::string_view text) {
    *page += text;
    *page += kEol;
  };
  const std::string key = Escaped(options.group_key);
  line("<h2 id=\"groups\">Groups by &#8220;" + key + "&#8221;</h2>");
  line("<p class=\"rule\">A unit&#8217;s group is the value of its log&#8217;s line &#8220;" +
       key + ": &#8230;&#8221; before the first channel line; <i>(none)</i> where there is "
       "none. With limits, the yield is the share of the group&#8217;s units within the "
       "channel&#8217;s limits (an empty or text value fails), and Ppk the distance from the "
       "mean to the nearer limit in units of 3 standard deviations.</p>");
  if (table.values.empty() || table.csns.empty()) {
    line("<p>No unit.</p>");
    return;
  }
  // Decides the columns for the whole table. A channel without limits of its own still gets two
  // cells, filled with dashes, so that its rows keep the table's width.
  const bool any_limits = options.limits != nullptr && !options.limits->channels.empty();
  line("<table class=\"groups\">");
  line(std::string("<thead><tr><th>Channel</th><th>Group</th><th>Units</th><th>Numbers</th>"
                   "<th>Mean</th><th>Std. dev.</th>") +
       (any_limits ? "<th>Yield</th><th>Ppk</th>" : "") + "</tr></thead>");
  line("<tbody>");
  const UnitGroups groups = IndexUnitGroups(options.groups, table.csns.size());
  std::size_t hidden_groups = 0, hidden_units = 0;
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    if (groups.shown[g]) continue;
    ++hidden_groups;
    hidden_units += groups.units[g];
  }
  for (std::size_t channel = 0; channel < table.values.size(); ++channel) {
    const std::string& name = table.channel_names[channel];
    const ChannelLimits* limits = options.limits != nullptr ? options.limits->Find(name) : nullptr;
    const std::vector<GroupStats> stats = ComputeGroupStats(table.values[channel], groups, limits);
    const int decimals = table.decimals[channel];
    // The channel's cell must span exactly the rows written below: with 25 groups, 20 shown ones
    // and the closing row make 21.
    const std::size_t rows = stats.size() + (hidden_groups > 0 ? 1 : 0);
    std::string cells = "<tr><td rowspan=\"" + Count(rows) + "\"><a href=\"#" +
                        ChannelAnchor(channel) + "\">" + ChannelLabel(channel, name) +
                        "</a></td>";
    for (const GroupStats& group : stats) {
      cells += "<td>" + GroupLabel(group.group) + "</td><td class=\"n\">" + Count(group.units) +
               "</td><td class=\"n\">" + Count(group.numeric) + "</td><td class=\"n\">" +
               Fixed(group.mean, decimals + 1) + "</td><td class=\"n\">" +
               Fixed(group.sd, decimals + 1) + "</td>";
      if (any_limits) {
        cells += limits == nullptr
                     ? "<td class=\"n\">" + Fixed(kNaN, 0) + "</td><td class=\"n\">" +
                           Fixed(kNaN, 0) + "</td>"
                     : "<td class=\"n\">" + Percent(group.within, group.units) +
                           "</td><td class=\"n\">" + CutIndex(group.ppk) + "</td>";
      }
      line(cells + "</tr>");
      // Only the channel's first row carries the spanning cell; later rows start bare.
      cells = "<tr>";
    }
    if (hidden_groups > 0) {
      // Covers every column after the channel's: five, or seven with yield and Ppk.
      line(cells + "<td colspan=\"" + (any_limits ? "7" : "5") + "\">and " +
           Count(hidden_groups) + " more groups of " + Count(hidden_units) +
           " units in all</td></tr>");
    }
  }
  line("</tbody>");
  line("</table>");
}

}  // namespace report
