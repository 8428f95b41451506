#include "collect/save.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "collect/collect_error.h"
#include "tests/test_support.h"

#ifndef LOGCOLLECTOR_SANITIZED
// While armed, the allocation that finds the count at 0 fails: memory that
// runs out at any one point of a save.
std::atomic<long> allocations_before_failure{-1};

// The replacements pair malloc with free throughout; the compiler cannot
// see that the pair is consistent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (allocations_before_failure.load() >= 0 && allocations_before_failure-- == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
#endif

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
      // "/" is a separator on Windows too, and the dialog wants it as "\".
      {&kWindowsPaths, "C:/data/", R"(C:\data\20240307 090502.csv)", R"(C:\data)"},
      {&kWindowsPaths, "Z:/data/sub\\", R"(Z:\data\sub\20240307 090502.csv)", R"(Z:\data\sub)"},
      {&kWindowsPaths, "C:/", R"(C:\20240307 090502.csv)", R"(C:\)"},
      {&kWindowsPaths, "/", R"(\20240307 090502.csv)", R"(\)"},
      {&kWindowsPaths, "data/", R"(data\20240307 090502.csv)", "data"},
      {&kWindowsPaths, R"(\\server\share/)", R"(\\server\share\20240307 090502.csv)",
       R"(\\server\share)"},
      {&kWindowsPaths, "//server/share/", R"(\\server\share\20240307 090502.csv)",
       R"(\\server\share)"},
      {&kPosixPaths, "/data/station 1/", "/data/station 1/20240307 090502.csv",
       "/data/station 1"},
      {&kPosixPaths, "/", "/20240307 090502.csv", "/"},
      {&kPosixPaths, "logs/", "logs/20240307 090502.csv", "logs"},
      {&kPosixPaths, "a\\b/", "a\\b/20240307 090502.csv", "a\\b"},  // "\" belongs to the name
      {&kPosixPaths, "", "20240307 090502.csv", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestedFileName(c.folder, time, *c.syntax), c.suggested) << c.folder;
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
  WriteResultFile(dir / "empty.csv", Rows{});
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

// Another name for the file at `existing`.
void MakeHardLink(const std::string& existing, const std::string& link) {
#ifdef _WIN32
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), existing.c_str(), nullptr)) << link;
#else
  ASSERT_EQ(::link(existing.c_str(), link.c_str()), 0) << link;
#endif
}

TEST(WriteResultFileTest, LongNamesThatFitAreWritten) {
  TempDir dir;
  // The longest names the system takes, new and replacing an older file.
  std::vector<std::string> targets;
#ifdef _WIN32
  for (std::size_t length : {250u, 255u, 257u, 259u}) {
    targets.push_back(dir.path() + std::string(length - dir.path().size() - 4, 'a') + ".csv");
  }
  // A short name in a folder so deep that no longer name fits beside it.
  const std::string deep = dir.path() + std::string(247 - dir.path().size() - 1, 'f') + "\\";
  WriteFile(deep + "keep", "");
  targets.push_back(deep + "t.csv");
#else
  targets = {dir / (std::string(240, 'a') + ".csv"), dir / (std::string(251, 'b') + ".csv")};
#endif
  for (const std::string& path : targets) {
    for (const char* round : {"new", "replacing"}) {
      EXPECT_EQ(ErrorOf([&] { WriteResultFile(path, kTable); }), "") << round << " " << path;
      EXPECT_EQ(ReadFile(path), kTableBytes) << round << " " << path;
    }
  }
  EXPECT_EQ(FolderEntries(dir.path()).size(), targets.size());
#ifdef _WIN32
  EXPECT_EQ(FolderEntries(deep), (Rows{"keep", "t.csv"}));
#endif
}

TEST(WriteResultFileTest, HardLinkedPartnerSeesTheNewTable) {
  TempDir dir;
  WriteFile(dir / "table.csv", "old\r\n");
  MakeHardLink(dir / "table.csv", dir / "partner.csv");
  WriteResultFile(dir / "table.csv", kTable);
  EXPECT_EQ(ReadFile(dir / "table.csv"), kTableBytes);
  EXPECT_EQ(ReadFile(dir / "partner.csv"), kTableBytes);
  EXPECT_EQ(FolderEntries(dir.path()), (Rows{"partner.csv", "table.csv"}));
}

#ifndef LOGCOLLECTOR_SANITIZED  // the sanitizers bring their own allocator
TEST(WriteResultFileTest, OutOfMemoryAnywhereLeavesNoTrace) {
  const Rows rows(1100, std::string(1000, 'v'));  // more than one piece
  std::string table;
  for (const std::string& row : rows) table += row + "\r\n";
  for (const bool linked : {false, true}) {
    // Each allocation of the save fails in turn, until there are no more.
    bool written = false;
    for (long failing = 0; failing < 100 && !written; ++failing) {
      TempDir dir;
      const std::string path = dir / "table.csv";
      WriteFile(path, "old\r\n");
      if (linked) MakeHardLink(path, dir / "partner.csv");  // rewritten in place
      std::string error;
      allocations_before_failure = failing;
      try {
        WriteResultFile(path, rows);
      } catch (const CollectError& failure) {
        allocations_before_failure = -1;  // before the test's own allocations
        error = failure.what();
      }
      allocations_before_failure = -1;
      const std::string what =
          std::string(linked ? "in place" : "replaced") + ", allocation " + std::to_string(failing);
      written = error.empty();
      if (written) {
        EXPECT_GT(failing, 0) << "the save allocates";
        EXPECT_EQ(ReadFile(path), table) << what;
      } else {
        EXPECT_EQ(error, "Out of memory") << what;
        EXPECT_EQ(ReadFile(path), "old\r\n") << what;
      }
      EXPECT_EQ(FolderEntries(dir.path()).size(), linked ? 2u : 1u) << what;
    }
    EXPECT_TRUE(written);
  }
}
#endif

#ifdef _WIN32
// ctest runs this once more under the Japanese code page 932.
TEST(WriteResultFileTest, DoubleByteNamesWithABackslashByte) {
  if (GetACP() != 932) GTEST_SKIP() << "needs code page 932";
  TempDir dir;
  // The character 0x95 0x5C: its second byte has the value of "\\".
  const std::string table_char = "\x95\x5C";
  for (const std::string& name : {"\x8C\x8B\x89\xCA" + table_char, table_char + ".csv"}) {
    for (const char* round : {"new", "replacing"}) {
      EXPECT_EQ(ErrorOf([&] { WriteResultFile(dir.path() + name, kTable); }), "") << round;
      EXPECT_EQ(ReadFile(dir.path() + name), kTableBytes) << round;
    }
  }
  EXPECT_EQ(FolderEntries(dir.path()).size(), 2u);
}

TEST(WriteResultFileTest, TargetThatMayNotBeWrittenIsRefused) {
  TempDir dir;
  const std::string path = dir / "table.csv";
  WriteFile(path, "old\r\n");
  // Another program reads it and lets it be deleted, but not written.
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const std::string error = ErrorOf([&] { WriteResultFile(path, kTable); });
  CloseHandle(reader);
  EXPECT_EQ(error, "Cannot create file " + path);
  EXPECT_EQ(ReadFile(path), "old\r\n");
  EXPECT_EQ(FolderEntries(dir.path()), Rows{"table.csv"});
}
#else
TEST(WriteResultFileTest, SymbolicLinksAreWrittenThrough) {
  struct Case {
    const char* what;
    std::string link, points_to, written;  // relative to the test's folder
  } cases[] = {
      {"a link beside its file", "latest.csv", "real.csv", "real.csv"},
      {"a relative link into another folder", "links/latest.csv", "../runs/real.csv",
       "runs/real.csv"},
      {"a link to a link", "latest.csv", "middle.csv", "real.csv"},
      {"a dangling link makes its file", "latest.csv", "runs/new.csv", "runs/new.csv"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "real.csv", "old\r\n");
    WriteFile(dir / "runs/real.csv", "old\r\n");
    WriteFile(dir / "links/keep", "");
    ASSERT_EQ(symlink("real.csv", (dir / "middle.csv").c_str()), 0);
    ASSERT_EQ(symlink(c.points_to.c_str(), (dir / c.link).c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { WriteResultFile(dir / c.link, kTable); }), "") << c.what;
    EXPECT_EQ(ReadFile(dir / c.written), kTableBytes) << c.what;
    struct stat info;
    ASSERT_EQ(lstat((dir / c.link).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.what << ": the link stays a link";
    EXPECT_EQ(FolderEntries(dir / "runs").size(), c.written == "runs/new.csv" ? 2u : 1u)
        << c.what;
  }
}

TEST(WriteResultFileTest, WritableFileInAFolderClosedToNewFiles) {
  TempDir dir;
  WriteFile(dir / "closed/table.csv", "old\r\n");
  ASSERT_EQ(chmod((dir / "closed/table.csv").c_str(), 0666), 0);
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0555), 0);
  const std::string folder = dir / "closed/";
  const std::string outcome = testing_support::RunInUnprivilegedChild([&] {
    return ErrorOf([&] { WriteResultFile(folder + "table.csv", kTable); }) + "|" +
           ErrorOf([&] { WriteResultFile(folder + "new.csv", kTable); });
  });
  EXPECT_EQ(outcome, "|Cannot create file " + folder + "new.csv");
  EXPECT_EQ(ReadFile(folder + "table.csv"), kTableBytes);
  EXPECT_EQ(FolderEntries(folder), Rows{"table.csv"});
}
#endif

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
