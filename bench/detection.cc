// How often the control chart signals a lasting shift, and how often a
// stable channel: per run size, the share of simulated runs with a signal
// when the units' mean moves by 0.5, 1, 1.5 or 2 sigma over the last 40 %
// of the run, and per rule the share of stable runs it fires on.
//
//   detection [RUNS]   RUNS simulated runs a cell (200), ten times that for
//                      the stable channels
//
// Values are N(10, 0.02) read to 4 decimals, in test order; limits from the
// first 100 units, as the report's default. Built by bench/detection, which
// can build it on another checkout to compare.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "report/control_chart.h"
#include "tests/normal_draws.h"

namespace {

std::vector<report::Signal> RunOnce(std::size_t units, double shift, Normal& normal,
                                    const report::TimeOrder& order) {
  std::vector<double> values(units);
  const std::size_t from = units - units * 4 / 10;
  for (std::size_t i = 0; i < units; ++i) {
    const double value = 10 + 0.02 * (normal() + (i >= from ? shift : 0));
    values[i] = std::round(value * 1e4) / 1e4;
  }
  return report::FindSignals(values, order, 100);
}

// The rule's family as its text names it: "beyond ... limit", "in a row
// above", "rising", "2 of 3", "stuck at", on the means or the spreads.
std::string Family(const std::string& text) {
  const bool spread = text.find("spread") != std::string::npos ||
                      text.find("moving range") != std::string::npos;
  std::string family = text.find("stuck at") == 0          ? "stuck"
                       : text.find("2 of 3") == 0          ? "2 of 3"
                       : text.find("rising") != std::string::npos ||
                               text.find("falling") != std::string::npos
                           ? "trend"
                       : text.find("control limit") != std::string::npos ? "beyond a limit"
                                                                          : "run on one side";
  return spread ? "spread: " + family : family;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::size_t sizes[] = {300, 1500, 1999, 2000, 20000};
  const double shifts[] = {0.5, 1, 1.5, 2};
  std::printf("| units | %s |\n", "0.5σ | 1σ | 1.5σ | 2σ | stable: runs with any signal");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  std::map<std::string, std::map<std::size_t, int>> by_rule;
  for (std::size_t units : sizes) {
    report::TimeOrder order;
    for (std::size_t i = 0; i < units; ++i) order.rows.push_back(i);
    Normal normal(1000003ULL * units + 7);
    std::string row = "| " + std::to_string(units) + " |";
    for (double shift : shifts) {
      int found = 0;
      for (int run = 0; run < runs; ++run) found += !RunOnce(units, shift, normal, order).empty();
      char cell[32];
      std::snprintf(cell, sizeof cell, " %.1f %% |", 100.0 * found / runs);
      row += cell;
    }
    const int stable_runs = 10 * runs;
    int any = 0;
    for (int run = 0; run < stable_runs; ++run) {
      const auto signals = RunOnce(units, 0, normal, order);
      any += !signals.empty();
      std::map<std::string, int> fired;
      for (const auto& signal : signals) fired[Family(signal.text)] = 1;
      for (const auto& [family, one] : fired) by_rule[family][units] += one;
    }
    char cell[64];
    std::snprintf(cell, sizeof cell, " %.2f %% of %d |", 100.0 * any / stable_runs, stable_runs);
    std::printf("%s%s\n", row.c_str(), cell);
    std::fflush(stdout);
  }
  std::printf("\nStable runs a rule fired on, per thousand (%d runs a size):\n\n", 10 * runs);
  std::printf("| rule | 300 | 1500 | 1999 | 2000 | 20000 |\n|---|---:|---:|---:|---:|---:|\n");
  for (const auto& [family, counts] : by_rule) {
    std::printf("| %s |", family.c_str());
    for (std::size_t units : sizes) {
      const auto at = counts.find(units);
      std::printf(" %.1f |", 1000.0 * (at == counts.end() ? 0 : at->second) / (10.0 * runs));
    }
    std::printf("\n");
  }
  return 0;
}
