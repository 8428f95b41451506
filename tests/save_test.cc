#include "collect/save.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <gtest/gtest.h>

#include "collect/collect_error.h"
#include "tests/test_support.h"

namespace collect {
namespace {

using testing_support::FolderEntries;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Rows = std::vector<std::string>;

TEST(TimeStampTest, PaddedFields) {
  struct Case {
    platform::LocalTime time;
    std::string stamp;
  } cases[] = {
      {{2024, 3, 7, 9, 5, 2}, "20240307 090502"},
      {{2024, 12, 31, 23, 59, 59}, "20241231 235959"},
      {{2025, 1, 1, 0, 15, 0}, "20250101 001500"},
      {{987, 1, 1, 0, 0, 0}, "09870101 000000"},
      {{12345, 1, 1, 0, 0, 0}, "123450101 000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeStamp(c.time), c.stamp);
}

TEST(SuggestedNameTest, FolderStampAndExtension) {
  const platform::LocalTime time{2024, 3, 7, 9, 5, 2};
  struct Case {
    const PathSyntax* syntax;
    std::string folder, suggested, initial;
  } cases[] = {
      {&kWindowsPaths, R"(C:\Quorvel\Data Directory\Default\)",
       R"(C:\Quorvel\Data Directory\Default\20240307 090502.csv)",
       R"(C:\Quorvel\Data Directory\Default)"},
      {&kWindowsPaths, R"(C:\)", R"(C:\20240307 090502.csv)", R"(C:\)"},
      {&kWindowsPaths, R"(\)", R"(\20240307 090502.csv)", R"(\)"},
      {&kWindowsPaths, "C:", "C:20240307 090502.csv", "C:"},
      {&kWindowsPaths, "", "20240307 090502.csv", ""},
      // "/" is a separator on Windows too.
      {&kWindowsPaths, "C:/data/", "C:/data/20240307 090502.csv", "C:/data"},
      {&kWindowsPaths, "C:/", "C:/20240307 090502.csv", "C:/"},
      {&kWindowsPaths, "/", "/20240307 090502.csv", "/"},
      {&kWindowsPaths, R"(\\server\share/)", R"(\\server\share/20240307 090502.csv)",
       R"(\\server\share)"},
      {&kPosixPaths, "/data/station 1/", "/data/station 1/20240307 090502.csv",
       "/data/station 1"},
      {&kPosixPaths, "/", "/20240307 090502.csv", "/"},
      {&kPosixPaths, "logs/", "logs/20240307 090502.csv", "logs"},
      {&kPosixPaths, "", "20240307 090502.csv", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestedFileName(c.folder, time), c.suggested) << c.folder;
    EXPECT_EQ(InitialFolder(c.folder, *c.syntax), c.initial) << c.folder;
  }
}

const Rows kTable = {"\"Date\",\"CSN#\",\"5V \xB5\"", R"(2024-03-07,"K17",5.01)",
                     R"(2024-03-08,"K18",4.99)"};
const std::string kTableBytes =
    "\"Date\",\"CSN#\",\"5V \xB5\"\r\n2024-03-07,\"K17\",5.01\r\n2024-03-08,\"K18\",4.99\r\n";

// The message of the CollectError that `write` throws; empty when none.
template <typename Write>
std::string ErrorOf(Write write) {
  try {
    write();
  } catch (const CollectError& error) {
    return error.what();
  }
  return "";
}

TEST(WriteResultFileTest, WritesRowsWithCrLf) {
  TempDir dir;
  WriteResultFile(dir / "table.csv", kTable);
  EXPECT_EQ(ReadFile(dir / "table.csv"), kTableBytes);
  WriteResultFile(dir / "empty.csv", {});
  EXPECT_EQ(ReadFile(dir / "empty.csv"), "");
  EXPECT_EQ(FolderEntries(dir.path()), (Rows{"empty.csv", "table.csv"}));
}

#ifndef _WIN32  // permission bits
TEST(WriteResultFileTest, ReplacesAndKeepsPermissions) {
  TempDir dir;
  const std::string path = dir / "table.csv";
  WriteFile(path, std::string(100000, 'x'));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  WriteResultFile(path, kTable);
  EXPECT_EQ(ReadFile(path), kTableBytes);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(FolderEntries(dir.path()), Rows{"table.csv"});
}

TEST(WriteResultFileTest, NewFileGetsUmaskMode) {
  TempDir dir;
  const mode_t previous = umask(027);
  WriteResultFile(dir / "new.csv", kTable);
  umask(previous);
  struct stat info;
  ASSERT_EQ(stat((dir / "new.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}
#endif

TEST(WriteResultFileTest, ReplacesAnExistingFile) {
  TempDir dir;
  WriteFile(dir / "table.csv", std::string(100000, 'x'));
  WriteResultFile(dir / "table.csv", kTable);
  EXPECT_EQ(ReadFile(dir / "table.csv"), kTableBytes);
  EXPECT_EQ(FolderEntries(dir.path()), Rows{"table.csv"});
}

TEST(WriteResultFileTest, CannotCreateLeavesEverythingAsItWas) {
  TempDir dir;
  WriteFile(dir / "readonly.csv", "old");
  testing_support::MakeReadOnly(dir / "readonly.csv");
  WriteFile(dir / "folder.csv/inside", "x");
  WriteFile(dir / "file", "x");
  const std::string too_long = dir.path() + std::string(5000, 'a') + ".csv";
  const std::string long_name = dir.path() + std::string(300, 'a') + ".csv";
  for (const std::string& path :
       {dir / "readonly.csv", dir / "missing/table.csv", dir / "folder.csv",
        dir / "file/table.csv", too_long, long_name, dir.path(), std::string()}) {
    EXPECT_EQ(ErrorOf([&] { WriteResultFile(path, kTable); }), "Cannot create file " + path);
  }
  EXPECT_EQ(ReadFile(dir / "readonly.csv"), "old");
  EXPECT_EQ(FolderEntries(dir.path()), (Rows{"file", "folder.csv", "readonly.csv"}));
  EXPECT_EQ(FolderEntries(dir / "folder.csv"), Rows{"inside"});
}

#ifndef _WIN32  // a file size limit stands in for a full disk
TEST(WriteResultFileTest, FullDiskKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir / "table.csv";
  WriteFile(path, "old table\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // A file size limit in a child stands in for a full disk.
  const std::string outcome = testing_support::RunInUnprivilegedChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    return ErrorOf([&] { WriteResultFile(path, Rows(1000, std::string(100, 'v'))); });
  });
  EXPECT_EQ(outcome, "Stream write error");
  EXPECT_EQ(ReadFile(path), "old table\r\n");
  EXPECT_EQ(FolderEntries(dir.path()), Rows{"table.csv"});
}
#endif

}  // namespace
}  // namespace collect
