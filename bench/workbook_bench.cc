// The workbook writer against the CSV writer on the same table, in one
// run, and the workbook writer's peak memory:
//
//   workbook_bench [--logs N] [--channels C] [--runs R] [--folder DIR]
//       times R runs of each, alternating, and prints the medians, their
//       ratio (workbook / CSV) and the files' sizes;
//   workbook_bench --only workbook|csv [--logs N] ...
//       writes once with that one and prints its time and the process's
//       peak memory next to the table's size.
//
// The table is made in memory as a run makes it: a date, a CSN and C
// values of four decimals per row. Only the writing is timed: the command
// (bench/run) times the whole run beside the CSV's.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "collect/result_table.h"
#include "collect/save.h"
#include "collect/text_list.h"
#include "collect/workbook.h"

namespace {

struct Table {
  collect::TextList rows;  // as the writers get them
  std::size_t bytes = 0;
};

Table MakeTable(std::size_t logs, std::size_t channels) {
  Table table;
  std::mt19937 random(7);
  std::vector<std::string> names;
  for (std::size_t c = 0; c < channels; ++c) names.push_back("Rail " + std::to_string(c));
  table.rows.push_back(collect::HeaderRow(names));
  std::vector<std::string> values(channels);
  char text[32];
  for (std::size_t i = 0; i < logs; ++i) {
    std::snprintf(text, sizeof text, "2024-03-%02d %02d:%02d:%02d", 7 + int(i % 20),
                  int(i / 60 % 24), int(i % 60), int(i * 7 % 60));
    const std::string date_text = text;
    std::snprintf(text, sizeof text, "K%06zu", i);
    const std::string csn = text;
    for (std::size_t c = 0; c < channels; ++c) {
      const int tenths_of_millivolts = 30000 + int(random() % 6000);
      std::snprintf(text, sizeof text, "%d.%04d", tenths_of_millivolts / 10000,
                    tenths_of_millivolts % 10000);
      values[c] = text;
    }
    table.rows.push_back(collect::DataRow(date_text, csn, values));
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

Times WriteWorkbook(const Table& table, const std::string& path) {
  const Stopwatch stopwatch;
  collect::WriteWorkbookFile(path, table.rows, {"bench", "workbook_bench"});
  return stopwatch.Stop();
}

Times WriteCsv(const Table& table, const std::string& path) {
  const Stopwatch stopwatch;
  collect::WriteResultFile(path, table.rows);
  return stopwatch.Stop();
}

double FileMegabytes(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? double(status.st_size) / (1 << 20) : 0;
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
  const std::string workbook = folder + "/workbook_bench.xlsx";
  const std::string csv = folder + "/workbook_bench.csv";
  std::printf("%zu logs x %zu channels: table %.1f MB (process %.1f MB before it, %.1f MB with it)\n",
              logs, channels, double(table.bytes) / (1 << 20), before, with_table);
  if (!only.empty()) {
    Times times;
    if (only == "workbook") times = WriteWorkbook(table, workbook);
    else if (only == "csv") times = WriteCsv(table, csv);
    else return 2;
    std::printf("%s: %.3f s (%.3f s of CPU), peak memory %.1f MB (%.1f MB above the process "
                "with its table)\n",
                only.c_str(), times.wall, times.cpu, PeakMegabytes(), PeakMegabytes() - with_table);
    std::remove(workbook.c_str());
    std::remove(csv.c_str());
    return 0;
  }
  std::vector<Times> workbooks, csvs;
  for (int run = 0; run < runs; ++run) {
    csvs.push_back(WriteCsv(table, csv));
    workbooks.push_back(WriteWorkbook(table, workbook));
  }
  const double workbook_size = FileMegabytes(workbook), csv_size = FileMegabytes(csv);
  std::remove(workbook.c_str());
  std::remove(csv.c_str());
  const double workbook_wall = Median(workbooks, &Times::wall), csv_wall = Median(csvs, &Times::wall);
  const double workbook_cpu = Median(workbooks, &Times::cpu), csv_cpu = Median(csvs, &Times::cpu);
  std::printf("medians of %d: workbook %.3f s (%.3f s of CPU, %.1f MB), CSV %.3f s (%.3f s of "
              "CPU, %.1f MB): %.2fx the wall time, %.2fx the CPU time\n",
              runs, workbook_wall, workbook_cpu, workbook_size, csv_wall, csv_cpu, csv_size,
              workbook_wall / csv_wall, workbook_cpu / csv_cpu);
  return 0;
}
