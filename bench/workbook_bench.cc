// The workbook writer against the library's own plain loop for the same
// cells, in one run, and the writer's peak memory:
//
//   workbook_bench [--logs N] [--channels C] [--runs R] [--folder DIR]
//       times R runs of each, alternating, and prints the medians and
//       their ratio (writer / plain loop);
//   workbook_bench --only writer|plain|plain-in-memory [--logs N] ...
//       writes once with that one and prints its time and the process's
//       peak memory next to the table's size.
//
// The table is made in memory as a run makes it: a date, a CSN and C
// values of four decimals per row. The plain loop gets the cells already
// typed (the doubles parsed, the formats made), as a program that knew its
// numbers would write them; "plain-in-memory" is the same loop without the
// library's constant-memory mode.
#include <sys/resource.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "collect/result_table.h"
#include "collect/text_list.h"
#include "collect/workbook.h"

namespace {

struct Table {
  collect::TextList rows;  // as the writer gets them
  // The same cells, typed, for the plain loop.
  std::vector<std::string> names;
  std::vector<lxw_datetime> dates;
  std::vector<std::string> csns;
  std::vector<double> values;  // row after row
  std::size_t bytes = 0;
};

Table MakeTable(std::size_t logs, std::size_t channels) {
  Table table;
  std::mt19937 random(7);
  for (std::size_t c = 0; c < channels; ++c) table.names.push_back("Rail " + std::to_string(c));
  table.rows.push_back(collect::HeaderRow(table.names));
  std::vector<std::string> values(channels);
  char text[32];
  for (std::size_t i = 0; i < logs; ++i) {
    const lxw_datetime date = {2024, 3, 7 + int(i % 20), int(i / 60 % 24), int(i % 60),
                               double(i * 7 % 60)};
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month,
                  date.day, date.hour, date.min, int(date.sec));
    const std::string date_text = text;
    table.dates.push_back(date);
    std::snprintf(text, sizeof text, "K%06zu", i);
    table.csns.push_back(text);
    for (std::size_t c = 0; c < channels; ++c) {
      const int tenths_of_millivolts = 30000 + int(random() % 6000);
      std::snprintf(text, sizeof text, "%d.%04d", tenths_of_millivolts / 10000,
                    tenths_of_millivolts % 10000);
      values[c] = text;
      table.values.push_back(tenths_of_millivolts / 10000.0);
    }
    table.rows.push_back(collect::DataRow(date_text, table.csns.back(), values));
  }
  for (std::string_view row : table.rows) table.bytes += row.size() + 2;
  return table;
}

// Wall time and the process's CPU time of one write.
struct Times {
  double wall = 0;
  double cpu = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class Stopwatch {
 public:
  Times Stop() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
            CpuSeconds() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
  double cpu_ = CpuSeconds();
};

Times WriteWithWriter(const Table& table, const std::string& path) {
  const Stopwatch stopwatch;
  collect::WriteWorkbookFile(path, table.rows, {"bench", "workbook_bench"});
  return stopwatch.Stop();
}

// The library as its examples use it: formats made once, each cell
// written by type, the header bold, frozen and filtered, then the close.
Times WriteWithPlainLoop(const Table& table, const std::string& path, bool constant_memory) {
  const Stopwatch stopwatch;
  lxw_workbook_options options = {};
  options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Results");
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);
  lxw_format* date_format = workbook_add_format(workbook);
  format_set_num_format(date_format, "yyyy-mm-dd hh:mm:ss");
  lxw_format* value_format = workbook_add_format(workbook);
  format_set_num_format(value_format, "0.0000");
  worksheet_freeze_panes(sheet, 1, 0);
  worksheet_write_string(sheet, 0, 0, "Date", bold);
  worksheet_write_string(sheet, 0, 1, "CSN#", bold);
  const std::size_t channels = table.names.size();
  for (std::size_t c = 0; c < channels; ++c) {
    worksheet_write_string(sheet, 0, lxw_col_t(c + 2), table.names[c].c_str(), bold);
  }
  const double* value = table.values.data();
  for (std::size_t i = 0; i < table.dates.size(); ++i) {
    const lxw_row_t row = lxw_row_t(i + 1);
    lxw_datetime date = table.dates[i];
    worksheet_write_datetime(sheet, row, 0, &date, date_format);
    worksheet_write_string(sheet, row, 1, table.csns[i].c_str(), nullptr);
    for (std::size_t c = 0; c < channels; ++c) {
      worksheet_write_number(sheet, row, lxw_col_t(c + 2), *value++, value_format);
    }
  }
  worksheet_autofilter(sheet, 0, 0, lxw_row_t(table.dates.size()), lxw_col_t(channels + 1));
  if (workbook_close(workbook) != LXW_NO_ERROR) {
    std::fprintf(stderr, "workbook_bench: the plain loop failed\n");
    std::exit(1);
  }
  return stopwatch.Stop();
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

double Median(const std::vector<Times>& times, double Times::*which) {
  std::vector<double> values;
  for (const Times& t : times) values.push_back(t.*which);
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t logs = 100000, channels = 48;
  int runs = 5;
  std::string only, folder = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--logs")) logs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--channels")) channels = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    else if (!std::strcmp(argv[i], "--folder")) folder = argv[i + 1];
  }
  const double before = PeakMegabytes();
  const Table table = MakeTable(logs, channels);
  const double with_table = PeakMegabytes();
  const std::string path = folder + "/workbook_bench.xlsx";
  std::printf("%zu logs x %zu channels: table %.1f MB (process %.1f MB before it, %.1f MB with it)\n",
              logs, channels, double(table.bytes) / (1 << 20), before, with_table);
  if (!only.empty()) {
    Times times;
    if (only == "writer") times = WriteWithWriter(table, path);
    else if (only == "plain") times = WriteWithPlainLoop(table, path, true);
    else if (only == "plain-in-memory") times = WriteWithPlainLoop(table, path, false);
    else return 2;
    std::printf("%s: %.3f s (%.3f s of CPU), peak memory %.1f MB (%.1f MB above the process "
                "with its table)\n",
                only.c_str(), times.wall, times.cpu, PeakMegabytes(), PeakMegabytes() - with_table);
    std::remove(path.c_str());
    return 0;
  }
  std::vector<Times> writer, plain;
  for (int run = 0; run < runs; ++run) {
    writer.push_back(WriteWithWriter(table, path));
    plain.push_back(WriteWithPlainLoop(table, path, true));
  }
  std::remove(path.c_str());
  const double writer_wall = Median(writer, &Times::wall), plain_wall = Median(plain, &Times::wall);
  const double writer_cpu = Median(writer, &Times::cpu), plain_cpu = Median(plain, &Times::cpu);
  std::printf("medians of %d: writer %.3f s (%.3f s of CPU), plain loop %.3f s (%.3f s of CPU): "
              "%.2fx the wall time, %.2fx the CPU time\n",
              runs, writer_wall, writer_cpu, plain_wall, plain_cpu, writer_wall / plain_wall,
              writer_cpu / plain_cpu);
  return 0;
}
