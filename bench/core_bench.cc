// Micro-benchmarks of the core's hot paths: the line rules over a log in
// memory, the sort of log names, a data row, the table's rows taken apart
// again, and the report page of a large table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "collect/log_lines.h"
#include "report/channel_stats.h"
#include "report/charts.h"
#include "report/control_chart.h"
#include "report/time_order.h"
#include "report/report.h"
#include "collect/result_table.h"
#include "collect/text_list.h"
#include "collect/sort_names.h"
#include "platform/platform.h"

namespace {

// A log as a station writes it: header lines, a date, and per channel a
// name, limits, the measured value and a verdict, with CR LF line ends.
std::string RealisticLog(int channels) {
  std::string log =
      "Quorvel Continuity Test Station CT-4\r\nStation ID: CT4-LINE2\r\n"
      "Operator: shift A\r\nTest Date: 2024-03-07 09:05:17\r\nUnit Serial: K000123\r\n\r\n";
  for (int ch = 0; ch < channels; ++ch) {
    const std::string prefix = "Test Result Channel " + std::to_string(ch) + " ";
    log += prefix + "Name: Rail " + std::to_string(ch) + " 3.3V\r\n";
    log += prefix + "Volts DC limits: 3.234 3.366\r\n";
    log += prefix + "Volts DC measured: 3.3012\r\n";
    log += prefix + "Verdict: PASS\r\n";
  }
  return log + "\r\nEnd of test\r\n";
}

// Logs as bench/gen writes them: the same station lines and channels,
// each log with its own serial, date and values.
std::vector<std::string> GeneratedLogs(std::size_t count, int channels) {
  std::mt19937 random(3);
  const double nominals[] = {1.0, 1.2, 1.8, 2.5, 3.3, 5.0, 12.0, 24.0};
  std::vector<double> nominal;
  for (int ch = 0; ch < channels; ++ch) nominal.push_back(nominals[random() % 8]);
  std::uniform_real_distribution<double> spread(-1.2, 1.2);
  std::vector<std::string> logs;
  char text[256];
  for (std::size_t unit = 0; unit < count; ++unit) {
    std::snprintf(text, sizeof text,
                  "Quorvel Continuity Test Station CT-4\r\nStation ID: CT4-LINE%zu\r\n"
                  "Operator: shift A\r\nTest Date: 2024-%02zu-%02zu %02zu:%02zu:%02zu\r\n"
                  "Unit Serial: K%06zu\r\n\r\n",
                  unit % 4, 1 + unit % 12, 1 + unit % 28, unit % 24, unit % 60,
                  (7 * unit) % 60, unit);
    std::string log = text;
    for (int ch = 0; ch < channels; ++ch) {
      const double nom = nominal[static_cast<std::size_t>(ch)];
      const double tol = nom * 0.02;
      const double value = nom + spread(random) * tol;
      std::snprintf(text, sizeof text,
                    "Test Result Channel %d Name: Rail %d %gV\r\n"
                    "Test Result Channel %d Volts DC limits: %.3f %.3f\r\n"
                    "Test Result Channel %d Volts DC measured: %.4f\r\n"
                    "Test Result Channel %d Verdict: %s\r\n",
                    ch, ch, nom, ch, nom - tol, nom + tol, ch, value, ch,
                    value - nom <= tol && nom - value <= tol ? "PASS" : "FAIL");
      log += text;
    }
    logs.push_back(log + "\r\nEnd of test\r\n");
  }
  return logs;
}

// The line rules as the run applies them to each log: a later log's
// values, the lists reused from log to log. One log over and over stays in
// the first-level cache; 1,024 logs (12 MB) are about what the run finds
// read ahead of it, in the caches further out. With `make_row`, also the
// row made from what they took, as the run makes a row a log: the values'
// bytes are copied there, into the row, and only there.
void TimeLineRules(benchmark::State& state, bool make_row) {
  const std::vector<std::string> logs =
      state.range(0) == 0 ? std::vector<std::string>{RealisticLog(48)}
                          : GeneratedLogs(static_cast<std::size_t>(state.range(0)), 48);
  collect::LogState log_state;
  std::size_t line_number = 0;
  collect::ApplyLogLines(logs[0], true, &log_state, &line_number);
  std::string row;
  std::size_t next = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string& log = logs[next];
    next = next + 1 == logs.size() ? 0 : next + 1;
    log_state.test_date = {};
    log_state.channel_values.clear();
    collect::ApplyLogLines(log, false, &log_state, &line_number);
    if (make_row) {
      collect::DataRow(log_state.test_date, "K000123", log_state.channel_values, &row);
      benchmark::DoNotOptimize(row.data());
    }
    bytes += static_cast<std::int64_t>(log.size());
    benchmark::DoNotOptimize(log_state.channel_values.data());
  }
  state.SetBytesProcessed(bytes);
}

void BM_LineRules(benchmark::State& state) { TimeLineRules(state, false); }
// 0: the one realistic log above; else that many logs as bench/gen makes.
BENCHMARK(BM_LineRules)->Arg(0)->Arg(1)->Arg(1024);

void BM_LogToRow(benchmark::State& state) { TimeLineRules(state, true); }
BENCHMARK(BM_LogToRow)->Arg(0)->Arg(1024);

// Names as a station folder holds them: ContTestLog<serial>.txt with
// serials of mixed width and letter case.
std::vector<std::string> GeneratedNames(std::size_t count) {
  std::mt19937 random(7);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string serial = std::to_string(random() % (1 + (i % 7 == 0 ? 999 : 99999999)));
    if (i % 5 == 0) serial = (i % 2 ? "K" : "k") + serial;
    names.push_back("ContTestLog" + serial + ".txt");
  }
  return names;
}

void BM_SortNames(benchmark::State& state) {
  const std::vector<std::string> names = GeneratedNames(static_cast<std::size_t>(state.range(0)));
  const platform::Collator collator("en_US");
  for (auto _ : state) {
    std::vector<std::string> copy = names;
    collect::SortLogNames(&copy, collator);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortNames)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The rows of a run over `logs` logs of 48 channels, as bench/gen makes
// them: values within 2.4 % of each channel's nominal voltage.
std::vector<std::string> GeneratedTable(std::size_t logs) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> spread(-0.024, 0.024);
  const double nominal[] = {1.0, 1.2, 1.8, 2.5, 3.3, 5.0, 12.0, 24.0};
  std::vector<std::string> names;
  for (int ch = 0; ch < 48; ++ch) names.push_back("Rail " + std::to_string(ch));
  std::vector<std::string> rows = {collect::HeaderRow(names)};
  std::vector<std::string> values(48);
  char text[32];
  for (std::size_t log = 0; log < logs; ++log) {
    for (int ch = 0; ch < 48; ++ch) {
      const double nom = nominal[ch % 8];
      std::snprintf(text, sizeof text, "%.4f", nom * (1 + spread(random)));
      values[ch] = text;
    }
    std::string csn = "K";
    csn += std::to_string(log);
    rows.push_back(collect::DataRow("2024-03-07 09:05:17", csn, values));
  }
  return rows;
}

// A data row made as a run makes one a log, in one reused buffer, from a
// log's 48 values.
void BM_DataRow(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int ch = 0; ch < 48; ++ch) texts.push_back(std::to_string(1.0 + ch * 0.0731).substr(0, 6));
  const std::vector<std::string_view> values(texts.begin(), texts.end());
  std::string row;
  for (auto _ : state) {
    collect::DataRow("2024-03-07 09:05:17", "K000123", values, &row);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_DataRow);

// What the workbook and the report pay to take the table's rows apart
// again: every row split back into its fields, the workbook's way and the
// report's, and the report's reading of the whole table into columns of
// numbers (the split, the numbers parsed, the columns filled).
void BM_SplitRows(benchmark::State& state) {
  const std::vector<std::string> rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> fields;
  for (auto _ : state) {
    std::size_t count = 0;
    for (const std::string& row : rows) count += collect::SplitRow(row, &fields);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitRows)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SplitTableRows(benchmark::State& state) {
  const std::vector<std::string> rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  std::vector<std::string> fields;
  for (auto _ : state) {
    for (const std::string& row : rows) report::SplitTableRow(row, &fields);
    benchmark::DoNotOptimize(fields.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitTableRows)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadTableColumns(benchmark::State& state) {
  const collect::TextList rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const report::TableColumns columns = report::ReadTableColumns(rows);
    benchmark::DoNotOptimize(columns.values.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadTableColumns)->Arg(20000)->Unit(benchmark::kMillisecond);

// The summary statistics of every channel of the table read back (medians,
// spreads, outliers): the part of the report that grows with the rows
// besides the reading and the charts.
void BM_ChannelStats(benchmark::State& state) {
  const collect::TextList rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  const report::TableColumns columns = report::ReadTableColumns(rows);
  for (auto _ : state) {
    for (std::size_t channel = 0; channel < columns.values.size(); ++channel) {
      const report::ChannelStats stats =
          report::ComputeChannelStats(columns.values[channel], columns.decimals[channel]);
      benchmark::DoNotOptimize(stats.median);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelStats)->Arg(20000)->Unit(benchmark::kMillisecond);

// The charts of every channel of the table read back, on one thread: the
// page's largest part, apart from the statistics they draw on.
void BM_AppendCharts(benchmark::State& state) {
  const collect::TextList rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  const report::TableColumns columns = report::ReadTableColumns(rows);
  const report::TimeOrder order = report::OrderByTestTime(columns.dates);
  std::vector<report::ChannelStats> stats;
  std::vector<report::ControlChart> controls;
  std::vector<std::vector<report::Signal>> signals;
  for (std::size_t channel = 0; channel < columns.values.size(); ++channel) {
    stats.push_back(report::ComputeChannelStats(columns.values[channel], columns.decimals[channel]));
    controls.push_back(report::BuildControlChart(columns.values[channel], order, 100,
                                                 columns.decimals[channel]));
    signals.push_back(report::FindSignals(controls.back()));
  }
  const std::vector<std::size_t> no_groups;
  const std::vector<std::string> no_group_names;
  std::string page;
  for (auto _ : state) {
    page.clear();
    for (std::size_t channel = 0; channel < columns.values.size(); ++channel) {
      const report::ChannelChart chart{channel,         columns.channel_names[channel],
                                       columns.values[channel], columns.csns,
                                       columns.dates,   stats[channel],
                                       order,           controls[channel],
                                       signals[channel], nullptr,
                                       no_groups,       no_group_names};
      report::AppendCharts(chart, &page);
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendCharts)->Arg(20000)->Unit(benchmark::kMillisecond);

// Everything --report adds to a run: the table read back, the statistics
// and the page (writing it is one sequential write).
void BM_BuildReport(benchmark::State& state) {
  // Kept as a run keeps its table.
  const collect::TextList rows = GeneratedTable(static_cast<std::size_t>(state.range(0)));
  const report::ReportHead head = {"logs/ContTestLog*.txt", {}, "core_bench"};
  std::size_t page_size = 0;
  for (auto _ : state) {
    const std::string page = report::BuildReport(head, rows);
    page_size = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_MB"] = static_cast<double>(page_size) / 1e6;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The page works its channels out on several threads: the CPU time is the
// process's, and the time the wall clock's.
BENCHMARK(BM_BuildReport)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// --write_names=FILE writes the sort benchmark's names, one a line, for a
// comparison with other sort tools; anything else runs the benchmarks.
int main(int argc, char** argv) {
  constexpr std::string_view kWriteNames = "--write_names=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kWriteNames)) {
    std::ofstream out(std::string(std::string_view(argv[1]).substr(kWriteNames.size())));
    for (const std::string& name : GeneratedNames(1000000)) out << name << '\n';
    return out.good() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
