#include "collect/list_files.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/test_support.h"

#ifndef _WIN32
namespace testing_support {
// tests/slow_readdir.cc: the delay of every readdir call, and their count.
extern std::atomic<int> readdir_delay_ms;
extern std::atomic<int> readdir_calls;
}  // namespace testing_support
#endif

namespace collect {
namespace {

using testing_support::NativePath;
using testing_support::TempDir;
using testing_support::WriteFile;
using Entries = std::vector<std::string>;

Entries Sorted(Entries entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// `entries` written with "/", in this system's form, sorted.
Entries Native(Entries entries) {
  for (std::string& entry : entries) entry = NativePath(entry);
  return Sorted(std::move(entries));
}

// Windows matches names in its own folder search.
#ifndef _WIN32
TEST(MatchesMaskTest, Wildcards) {
  struct Case {
    std::string_view mask, name;
    bool expected;
  } cases[] = {
      {"ContTestLog*.txt", "ContTestLogK17.txt", true},
      {"ContTestLog*.txt", "conttestlogk17.TXT", true},
      {"ContTestLog*.txt", "ContTestLog.txt", true},
      {"ContTestLog*.txt", "ContTestLogK17.txt.bak", false},
      {"ContTestLog*.txt", "XContTestLogK17.txt", false},
      {"Log?.txt", "Log1.txt", true},
      {"Log?.txt", "Log.txt", false},
      {"Log?.txt", "Log12.txt", false},
      {"*", "", true},
      {"*", ".hidden", true},
      {"*.*", "README", true},   // like "*"
      {"*.txt", "README", false},
      {"*a*b", "xaxb", true},
      {"*a*b", "xaxbx", false},
      {"a**b", "ab", true},
      {"", "", true},
      {"", "a", false},
      // UTF-8 names fold as a user expects; "?" is one character.
      {"ÄRGER*.txt", "ärger1.TXT", true},
      {"Log?.txt", "LogÄ.txt", true},
      {"ΣΊΣΥΦΟΣ*", "σίσυφος1", true},
      // Bytes that are not UTF-8 match only themselves.
      {"Log\xE4*", "Log\xE4 1", true},
      {"Log\xE4*", "Log\xC4 1", false},
      {"Log?", "Log\xFF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesMask(c.mask, c.name), c.expected)
        << "mask '" << c.mask << "' name '" << c.name << "'";
  }
}
#endif

// The tree of the walk example: the start folder holds a.txt, B, c.txt and
// D; D holds d.txt and E; E holds e.txt; B holds b.txt.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"a.txt", "c.txt", "B/b.txt", "D/d.txt", "D/E/e.txt"}) {
      WriteFile(dir_ / file, "x");
    }
  }
  TempDir dir_;
};

TEST_F(WalkTest, DepthFirstLastFoundFirst) {
  const Entries result =
      ListFiles(dir_.path(), "*", lfoRecurse | lfoRelativeNames, 0, 0);
  ASSERT_EQ(result.size(), 8u);
  // The start folder's pass comes first, in the folder's own order.
  const Entries first_pass(result.begin(), result.begin() + 4);
  EXPECT_EQ(Sorted(first_pass), Native({"B/", "D/", "a.txt", "c.txt"}));
  // Then the sub-folder found last is searched first, with its own
  // sub-folders before its earlier siblings.
  const bool d_after_b =
      std::find(first_pass.begin(), first_pass.end(), NativePath("D/")) >
      std::find(first_pass.begin(), first_pass.end(), NativePath("B/"));
  const Entries d_pass = Native({"D/E/", "D/d.txt"});
  Entries expected_rest;
  if (!d_after_b) expected_rest.push_back(NativePath("B/b.txt"));
  const std::size_t d_start = d_after_b ? 4 : 5;
  EXPECT_EQ(Sorted(Entries(result.begin() + d_start, result.begin() + d_start + 2)),
            d_pass);
  EXPECT_EQ(result[d_start + 2], NativePath("D/E/e.txt"));
  EXPECT_EQ(result[d_after_b ? 7 : 4], NativePath("B/b.txt"));
}

TEST_F(WalkTest, OptionsAndMasks) {
  struct Case {
    const char* what;
    std::string mask;
    TListFilesOptions options;
    Entries expected;
  } cases[] = {
      {"the run's options: bare file names, no folders, no descent", "*",
       lfoNoDirectories | lfoRelativeNames, {"a.txt", "c.txt"}},
      {"no options: files and folders of one folder", "*", lfoRelativeNames,
       {"B/", "D/", "a.txt", "c.txt"}},
      {"an empty mask is every name", "", lfoRelativeNames,
       {"B/", "D/", "a.txt", "c.txt"}},
      {"recursion without folders: files from every folder", "*",
       lfoRecurse | lfoNoDirectories | lfoRelativeNames,
       {"B/b.txt", "D/E/e.txt", "D/d.txt", "a.txt", "c.txt"}},
      {"one mask for files and folders: B and D are not searched", "*.txt",
       lfoRecurse | lfoRelativeNames, {"a.txt", "c.txt"}},
      {"a mask that matches nothing", "*.csv", lfoRecurse, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sorted(ListFiles(dir_.path(), c.mask, c.options, 0, 0)), Native(c.expected))
        << c.what;
  }
}

TEST_F(WalkTest, FolderPrefixGetsExactlyOneSeparator) {
  std::string folder = dir_.path();
  folder.pop_back();  // without its final separator
  const std::string separator(1, testing_support::kSeparator);
  for (const std::string& given : {folder, folder + separator}) {
    EXPECT_EQ(Sorted(ListFiles(given, "*.txt", 0, 0, 0)),
              (Entries{folder + separator + "a.txt", folder + separator + "c.txt"}))
        << given;
  }
}

TEST(ListFilesTest, MissingFolderGivesEmptyList) {
  TempDir dir;
  EXPECT_TRUE(ListFiles(dir / "missing", "*", lfoRecurse, 0, 0).empty());
  EXPECT_TRUE(ListFiles(dir / "missing/deeper/", "*", 0, 0, 0).empty());
}

TEST(ListFilesTest, EmptyFolderIsTheCurrentFolder) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "x");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Entries relative = ListFiles("", "Log*", 0, 0, 0);
  const Entries bare = ListFiles("", "Log*", lfoRelativeNames, 0, 0);
  std::filesystem::current_path(previous);
  EXPECT_EQ(relative, (Entries{"Log1.txt"}));
  EXPECT_EQ(bare, (Entries{"Log1.txt"}));
}

// Links, permissions and hidden dot names are the POSIX side's.
#ifndef _WIN32
TEST(ListFilesTest, DotNamesAndAttributes) {
  TempDir dir;
  for (const char* file : {".profile", "plain.txt", ".cache/inner.txt",
                           "seen/deep.txt", ".cache/.hid/x.txt"}) {
    WriteFile(dir / file, "x");
  }
  using platform::kAttrDirectory;
  using platform::kAttrHidden;
  struct Case {
    const char* what;
    TListFilesOptions options;
    std::uint32_t required, excluded;
    Entries expected;
  } cases[] = {
      {"dot names are listed and searched, never . or ..", lfoRecurse | lfoRelativeNames, 0, 0,
       {".cache/", ".cache/.hid/", ".cache/.hid/x.txt", ".cache/inner.txt", ".profile",
        "plain.txt", "seen/", "seen/deep.txt"}},
      {"lfoSkipDotNames drops them and does not search .cache",
       lfoRecurse | lfoSkipDotNames | lfoRelativeNames, 0, 0,
       {"plain.txt", "seen/", "seen/deep.txt"}},
      {"required hidden: only hidden entries, only hidden folders searched",
       lfoRecurse | lfoRelativeNames, kAttrHidden, 0,
       {".cache/", ".cache/.hid/", ".profile"}},
      {"required directory lists folders only", lfoRelativeNames, kAttrDirectory, 0,
       {".cache/", "seen/"}},
      {"excluding directories stops every descent", lfoRecurse | lfoRelativeNames, 0,
       kAttrDirectory, {".profile", "plain.txt"}},
      {"required and excluded sharing a bit", lfoRecurse, kAttrHidden, kAttrHidden, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sorted(ListFiles(dir.path(), "*", c.options, c.required, c.excluded)),
              c.expected)
        << c.what;
  }
}

TEST(ListFilesTest, LinksToFoldersAreFoldersAndLoopsEnd) {
  TempDir dir;
  WriteFile(dir / "real/log.txt", "x");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("..", (dir / "real/up").c_str()), 0);      // back to the start
  ASSERT_EQ(symlink(".", (dir / "real/self").c_str()), 0);     // to itself
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);  // a file by type
  // The folder is searched by both its names; the links back into the
  // start folder and into itself are not followed.
  EXPECT_EQ(Sorted(ListFiles(dir.path(), "*", lfoRecurse | lfoNoDirectories | lfoRelativeNames,
                             0, 0)),
            (Entries{"dangling", "link/log.txt", "real/log.txt"}));
}

TEST(ListFilesTest, OnlyAncestorsStopTheWalk) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    Entries expected;
  } cases[] = {
      {"a second link to a folder that is no ancestor", {{"t/B", "A"}},
       {"t/A/x", "t/B/x", "t/C/D/y"}},
      {"a link down into a sibling's sub-folder", {{"t/A/down", "../C/D"}},
       {"t/A/down/y", "t/A/x", "t/C/D/y"}},
      {"a link to the grandparent from deep down", {{"t/C/D/up", "../.."}},
       {"t/A/x", "t/C/D/y"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "t/A/x", "x");
    WriteFile(dir / "t/C/D/y", "y");
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0) << name;
    }
    EXPECT_EQ(Sorted(ListFiles(dir.path(), "*", lfoRecurse | lfoNoDirectories | lfoRelativeNames,
                               0, 0)),
              c.expected)
        << c.what;
  }
}

// A folder that is slow to read (a network share) hands over the names it
// has found as it goes, long before it has been read to the end, so that
// the window shows progress and honours a close.
TEST(ListFilesTest, ASlowFolderHandsOverWhatItHasFound) {
  TempDir dir;
  constexpr int kLogs = 60;
  for (int i = 0; i < kLogs; ++i) WriteFile(dir / ("Log" + std::to_string(i) + ".txt"), "x");
  int reads_at_first_name = -1;
  testing_support::readdir_delay_ms = 5;
  const int reads_before = testing_support::readdir_calls.load();
  const Entries found = ListFiles(dir.path(), "Log*.txt", lfoNoDirectories | lfoRelativeNames,
                                  0, 0, kNativePaths, [&](std::size_t) {
                                    if (reads_at_first_name < 0) {
                                      reads_at_first_name =
                                          testing_support::readdir_calls.load() - reads_before;
                                    }
                                  });
  testing_support::readdir_delay_ms = 0;
  EXPECT_EQ(found.size(), static_cast<std::size_t>(kLogs));
  EXPECT_GT(reads_at_first_name, 0);
  EXPECT_LT(reads_at_first_name, kLogs / 2);
}

TEST(ListFilesTest, LargeFolderComesWholeInSearchOrder) {
  // More entries than one batch of the search, of every kind, some of them
  // links whose type takes a stat.
  TempDir dir;
  std::vector<std::string> folders;
  for (int i = 0; i < 1300; ++i) {
    const std::string name = "e" + std::to_string(i);
    switch (i % 4) {
      case 0: WriteFile(dir / name, "x"); break;
      case 1: WriteFile(dir / (name + "/inner"), "x"); folders.push_back(name); break;
      case 2: ASSERT_EQ(symlink("e1", (dir / name).c_str()), 0); folders.push_back(name); break;
      case 3: ASSERT_EQ(symlink("e0", (dir / name).c_str()), 0); break;
    }
  }
  Entries expected;  // the order in which the folder yields its entries
  DIR* folder = opendir(dir.path().c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* found = readdir(folder)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    const bool is_folder = std::find(folders.begin(), folders.end(), name) != folders.end();
    expected.push_back(is_folder ? name + "/" : name);
  }
  closedir(folder);
  EXPECT_EQ(ListFiles(dir.path(), "*", lfoRelativeNames, 0, 0), expected);
}

TEST(ListFilesTest, UnsearchableSubFolderLeavesTheOthers) {
  TempDir dir;
  WriteFile(dir / "open/a.txt", "x");
  WriteFile(dir / "closed/b.txt", "x");
  WriteFile(dir / "top.txt", "x");
  ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);
  const std::string folder = dir.path();
  const std::string listed = testing_support::RunInUnprivilegedChild([&] {
    std::string joined;
    for (const std::string& entry :
         Sorted(ListFiles(folder, "*", lfoRecurse | lfoNoDirectories | lfoRelativeNames, 0, 0))) {
      joined += entry + "\n";
    }
    return joined;
  });
  EXPECT_EQ(listed, "open/a.txt\ntop.txt\n");
}
#endif

}  // namespace
}  // namespace collect
