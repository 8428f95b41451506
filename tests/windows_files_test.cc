// The Windows file layer as a user's files meet it: folders deeper than the
// old path limit, and result files that carry attributes and streams.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collect/collect_error.h"
#include "collect/collection_run.h"
#include "collect/save.h"
#include "tests/test_support.h"

namespace collect {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Rows = std::vector<std::string>;

// `path` (absolute, ASCII) in the form that the wide calls take at any
// length. The test's own files are made and read through it, never
// through the code under test.
std::wstring Unlimited(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += static_cast<wchar_t>(c == '/' ? '\\' : c);
  return wide;
}

void MakeFolder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryW(Unlimited(path).c_str(), nullptr)) << path;
}

// Writes the file at `path`, or at `path` followed by `wide_name`: a name
// that the code page may not be able to spell.
void WriteLongFile(const std::string& path, const std::string& bytes,
                   const std::wstring& wide_name = L"") {
  HANDLE file = CreateFileW((Unlimited(path) + wide_name).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << path;
}

// The content of `path`; "(cannot open)" when it cannot be opened.
std::string ReadLongFile(const std::string& path) {
  HANDLE file = CreateFileW(Unlimited(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(cannot open)";
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

// Names in the folder at `path`, sorted, without "." and "..".
Rows LongFolderEntries(std::string path) {
  if (path.back() == '\\') path.pop_back();
  Rows names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Unlimited(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    for (const wchar_t* c = found.cFileName; *c != 0; ++c) name += static_cast<char>(*c);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes what a test made below `path`, which the temporary folder's own
// clean-up may not reach by the short path.
void RemoveLongTree(const std::string& path) {
  for (const std::string& name : LongFolderEntries(path)) {
    const std::string inner = path + "\\" + name;
    if (GetFileAttributesW(Unlimited(inner).c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveLongTree(inner);
    } else {
      DeleteFileW(Unlimited(inner).c_str());
    }
  }
  RemoveDirectoryW(Unlimited(path).c_str());
}

class RecordingSink : public RunSink {
 public:
  void RowCompleted(std::string_view row) override { rows.emplace_back(row); }
  Rows rows;
};

std::string Log(const std::string& value) {
  return "Test Date: 2026-12-15\r\nTest Result Channel 0 Name: Rail\r\n"
         "Test Result Channel 0 Volts DC measured: " + value + "\r\n";
}

// The current folder, given back when the test ends.
class CurrentFolder {
 public:
  CurrentFolder() {
    char buffer[MAX_PATH];
    previous_.assign(buffer, GetCurrentDirectoryA(MAX_PATH, buffer));
  }
  ~CurrentFolder() { SetCurrentDirectoryA(previous_.c_str()); }

 private:
  std::string previous_;
};

TEST(LongPathTest, LogsThatTheListingFindsAreReadAndTheTableIsWritten) {
  TempDir dir;
  // Two levels, so that the pattern is longer than the old limit of 260
  // characters from the temporary folder as well as from inside it.
  const std::string outer = std::string(200, 'o');
  const std::string inner = std::string(60, 'i');
  const std::string file_pattern = "ContTestLog*.txt";
  MakeFolder(dir.path() + outer);
  MakeFolder(dir.path() + outer + "\\" + inner);
  const std::string folder = dir.path() + outer + "\\" + inner + "\\";
  WriteLongFile(folder + "ContTestLogA1.txt", Log("1.5"));
  WriteLongFile(folder + "ContTestLogA2.txt", Log("2.5"));
  const Rows expected = {R"("Date","CSN#","Rail")", R"(2026-12-15,"A1",1.5)",
                         R"(2026-12-15,"A2",2.5)"};
  std::string table;
  for (const std::string& row : expected) table += row + "\r\n";

  CurrentFolder keep;
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  struct Case {
    const char* what;
    std::string pattern;
  } cases[] = {
      {"absolute", folder + file_pattern},
      {"relative", outer + "\\" + inner + "\\" + file_pattern},
      {"relative, written with /", outer + "/" + inner + "/" + file_pattern},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.pattern.size(), 260u);
    RecordingSink sink;
    RunResult result;
    EXPECT_NO_THROW(result = RunCollection(c.pattern, sink)) << c.what;
    EXPECT_EQ(sink.rows, expected) << c.what;
    // The result file beside the logs: made, then replaced.
    const std::string target = result.folder + "table.csv";
    for (const char* round : {"new", "replacing"}) {
      EXPECT_NO_THROW(WriteResultFile(target, sink.rows)) << c.what << ", " << round;
      EXPECT_EQ(ReadLongFile(folder + "table.csv"), table) << c.what << ", " << round;
    }
    EXPECT_EQ(LongFolderEntries(folder),
              (Rows{"ContTestLogA1.txt", "ContTestLogA2.txt", "table.csv"}))
        << c.what;
    DeleteFileW(Unlimited(folder + "table.csv").c_str());
  }
  SetCurrentDirectoryA("C:\\");
  RemoveLongTree(dir.path() + outer);
}

TEST(LongPathTest, ANameTheCodePageCannotSpellIsRefusedThereToo) {
  if (GetACP() != 1252) GTEST_SKIP() << "the case is written for code page 1252";
  TempDir dir;
  const std::string deep = dir.path() + std::string(250, 'd');
  const std::string folder = deep + "\\";
  MakeFolder(deep);
  // A with macron has no exact form in the code page; a best fit would
  // read the other log in its place.
  WriteLongFile(folder, Log("9.5"), L"ContTestLog\u01001.txt");
  WriteLongFile(folder + "ContTestLogA1.txt", Log("1.5"));
  RecordingSink sink;
  std::string error;
  try {
    RunCollection(folder + "ContTestLog*.txt", sink);
  } catch (const CollectError& failure) {
    error = failure.what();
  }
  EXPECT_EQ(error, "Cannot open file " + folder + "ContTestLog?1.txt");
  for (const std::string& row : sink.rows) EXPECT_EQ(row.find("9.5"), std::string::npos);
  EXPECT_LE(sink.rows.size(), 2u);  // at most the header and the row of A1
  RemoveLongTree(deep);
}

// The attribute bits that a replaced file must keep, of those that Wine
// keeps too (it shows every file as an archive).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

TEST(ReplaceTest, TheReplacedFileKeepsItsAttributes) {
  const Rows rows = {R"("Date","CSN#")", R"(2026-12-15,"A1")"};
  const std::string table = "\"Date\",\"CSN#\"\r\n2026-12-15,\"A1\"\r\n";
  struct Case {
    const char* what;
    DWORD attributes;
    bool hard_link;  // a second name makes the save rewrite the file in place
  } cases[] = {
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
      {"system", FILE_ATTRIBUTE_SYSTEM, false},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
      {"hidden, rewritten in place", FILE_ATTRIBUTE_HIDDEN, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "table.csv";
    WriteFile(path, "old\r\n");
    if (c.hard_link) {
      ASSERT_TRUE(CreateHardLinkA((dir / "partner.csv").c_str(), path.c_str(), nullptr));
    }
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
    if ((GetFileAttributesA(path.c_str()) & kKeptAttributes) != c.attributes) {
      GTEST_SKIP() << "this file system keeps no such attributes";
    }
    std::string error;
    try {
      WriteResultFile(path, rows);
    } catch (const CollectError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, "") << c.what;
    EXPECT_EQ(ReadFile(path), table) << c.what;
    EXPECT_EQ(GetFileAttributesA(path.c_str()) & kKeptAttributes, c.attributes) << c.what;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// The access list of the file at `path` in the text form; empty when it
// cannot be read.
std::wstring AccessListOf(const std::string& path) {
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<char> descriptor(size);
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"";
  }
  std::wstring list = text;
  LocalFree(text);
  return list;
}

// The text form of the user who runs the test.
std::wstring CurrentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  char buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  const bool ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  CloseHandle(token);
  if (!ok) return L"";
  std::wstring user = text;
  LocalFree(text);
  return user;
}

TEST(ReplaceTest, TheReplacedFileKeepsItsAccessList) {
  TempDir dir;
  const std::string path = dir / "table.csv";
  WriteFile(path, "old\r\n");
  // Its own list, not the one the folder hands down: the user may do
  // anything, nobody else anything.
  const std::wstring wanted = L"D:P(A;;FA;;;" + CurrentUser() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      wanted.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  ASSERT_TRUE(set);
  const std::wstring before = AccessListOf(path);
  ASSERT_NE(before, L"");
  WriteResultFile(path, Rows{"new"});
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_EQ(AccessListOf(path), before);
  // A new file beside it has the folder's list, which is another.
  WriteResultFile(dir / "other.csv", Rows{"new"});
  EXPECT_NE(AccessListOf(dir / "other.csv"), before);
}

TEST(ReplaceTest, TheReplacedFileKeepsItsStreams) {
  TempDir dir;
  const std::string path = dir / "table.csv";
  WriteFile(path, "old\r\n");
  WriteLongFile(path + ":origin", "station 4");
  // Wine makes a file of its own of a stream.
  if (ReadLongFile(path + ":origin") != "station 4" ||
      testing_support::FolderEntries(dir.path()) != Rows{"table.csv"}) {
    GTEST_SKIP() << "this file system keeps no alternate streams";
  }
  WriteResultFile(path, Rows{"new"});
  EXPECT_EQ(ReadFile(path), "new\r\n");
  EXPECT_EQ(ReadLongFile(path + ":origin"), "station 4");
}

}  // namespace
}  // namespace collect
