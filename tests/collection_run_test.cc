/*
 * Exercises a log collection from the bottom up: splitting a pattern into folder and file pattern,
 * cutting the part matched by the star out of a file name, then whole runs over small logs written
 * to a temporary folder. The run tests hand RunCollection a sink that records each report, and
 * compare those records with the expected rows, progress and errors. Since the sink gets rows
 * while the run goes on, it still holds the earlier ones after an exception, when there is no
 * RunResult to look at. Several tests also use the sink's hooks to act in the middle of a run.
 */
#include "collect/collection_run.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "collect/collect_error.h"
#include "tests/test_support.h"

namespace collect {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;
using Rows = std::vector<std::string>;

TEST(SplitLogPatternTest, BothDelimiterSets) {
  struct Case {
    const PathSyntax* syntax;
    std::string pattern, folder, file_pattern;
    bool has_star;
    std::string beginning, ending;
  } cases[] = {
      {&kWindowsPaths, R"(C:\Quorvel\Data Directory\Default\ContTestLog*.txt)",
       R"(C:\Quorvel\Data Directory\Default\)", "ContTestLog*.txt", true, "ContTestLog", ".txt"},
      {&kWindowsPaths, R"(C:\Logs*\Unit.txt)", R"(C:\Logs*\)", "Unit.txt", false, "", ""},
      // Windows takes "/" as a separator too, so the split must.
      {&kWindowsPaths, "C:/Logs/Log*.txt", "C:/Logs/", "Log*.txt", true, "Log", ".txt"},
      {&kWindowsPaths, "sub/ContTestLog*.txt", "sub/", "ContTestLog*.txt", true, "ContTestLog",
       ".txt"},
      {&kWindowsPaths, R"(Z:\tmp/x\sub/Log*.txt)", R"(Z:\tmp/x\sub/)", "Log*.txt", true, "Log",
       ".txt"},
      {&kWindowsPaths, R"(C:\Logs\)", R"(C:\Logs\)", "", false, "", ""},
      {&kWindowsPaths, "C:Log*", "C:", "Log*", true, "Log", ""},
      {&kPosixPaths, "/data/ContTestLog*.txt", "/data/", "ContTestLog*.txt", true, "ContTestLog",
       ".txt"},
      {&kPosixPaths, "/data*/Unit.txt", "/data*/", "Unit.txt", false, "", ""},
      {&kPosixPaths, R"(C:\Logs\Log*.txt)", "", R"(C:\Logs\Log*.txt)", true, R"(C:\Logs\Log)",
       ".txt"},
      {&kPosixPaths, " logs/Log*_*.txt", " logs/", "Log*_*.txt", true, "Log", "_*.txt"},
      {&kPosixPaths, "*", "", "*", true, "", ""},
      {&kPosixPaths, "", "", "", false, "", ""},
      {&kPosixPaths, "/data/", "/data/", "", false, "", ""},
  };
  for (const Case& c : cases) {
    const LogPattern parts = SplitLogPattern(c.pattern, *c.syntax);
    EXPECT_EQ(parts.folder, c.folder) << c.pattern;
    EXPECT_EQ(parts.file_pattern, c.file_pattern) << c.pattern;
    // A mismatch ends the test here, so beginning() and ending() are asked for only when the
    // pattern does have the star the case expects.
    ASSERT_EQ(parts.has_star(), c.has_star) << c.pattern;
    if (c.has_star) {
      EXPECT_EQ(parts.beginning(), c.beginning) << c.pattern;
      EXPECT_EQ(parts.ending(), c.ending) << c.pattern;
    }
  }
}

// A double-byte code page: the second byte of a character may have the
// value of "\\" without being one. Shift-JIS lead bytes stand in here.
bool ShiftJisLeadByte(char byte) {
  // Plain char may be signed; 0x95 would then be negative and fall outside both ranges below.
  const auto b = static_cast<unsigned char>(byte);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The split has to walk characters from the start. In the bytes 95 5C 5C the first 5C belongs to
// the character and the second is a real delimiter, so the folder reaches through the second one.
TEST(SplitLogPatternTest, TrailBytesAreNoDelimiters) {
  const PathSyntax shift_jis{'\\', "\\:", ShiftJisLeadByte};
  struct Case {
    std::string pattern, folder;
  } cases[] = {
      // 0x95 0x5C is one character whose second byte is a backslash's.
      {"C:\\\x95\\Log*.txt", "C:\\"},
      {"C:\\\x95\\\\Log*.txt", "C:\\\x95\\\\"},
      {"\x95\\Log*.txt", ""},
      {"C:\\a\\Log*\x95", "C:\\a\\"},  // a lead byte at the very end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLogPattern(c.pattern, shift_jis).folder, c.folder) << c.pattern;
    // The listing adds no separator after a folder that ends in one.
    EXPECT_TRUE(c.folder.empty() || shift_jis.EndsInDelimiter(c.folder)) << c.folder;
  }
  // The last byte alone looks like a backslash. Only the lead byte before it shows that it is the
  // second half of a character, so a check of the final byte would not do.
  EXPECT_FALSE(shift_jis.EndsInDelimiter("C:\\\x95\\"));
}

// The name is not compared with the pattern again: as many characters as the beginning has go from
// the front, and as many as the ending has from the back. For Log*_*.txt the ending "_*.txt"
// counts six, so Log17_abc.txt loses 3 and 6 of its 13 characters and "17_a" remains. A name too
// short for the cut gives an empty string.
TEST(CutCsnTest, CutsByLengthsAlone) {
  struct Case {
    std::string file_pattern, name, csn;
  } cases[] = {
      {"ContTestLog*.txt", "ContTestLogK17.txt", "K17"},
      {"ContTestLog*.txt", "conttestlogK17.TXT", "K17"},
      {"ContTestLog*.txt", "ContTestLog.txt", ""},
      {"*.txt", "K17.txt", "K17"},
      {"Log*", "LogK17", "K17"},
      {"Log?*.txt", "LogA17.txt", "17"},
      {"Log*_*.txt", "Log17_abc.txt", "17_a"},
      {"LongBeginning*", "Short", ""},
      {"*LongEnding", "Short", ""},
  };
  for (const Case& c : cases) {
    const LogPattern parts = SplitLogPattern(c.file_pattern, kPosixPaths);
    EXPECT_EQ(CutCsn(c.name, parts.beginning(), parts.ending(), kPosixPaths), c.csn)
        << c.file_pattern << " " << c.name;
  }
}

TEST(CutCsnTest, CountsCharactersAsTheMatchDoes) {
  struct Case {
    const PathSyntax* syntax;
    // Some names below are written as two adjacent literals because a hex escape takes in every
    // hex digit that follows: "\xC417" would be read as one escape.
    std::string file_pattern, name, csn;
  } cases[] = {
      // UTF-8 names: a character is a code point, as "?" and case folding
      // match it.
      {&kPosixPaths, "Log?*.txt", "Log\u00C417.txt", "17"},
      {&kPosixPaths, "Ma\u00DF*.txt", "MA\u1E9E17.txt", "17"},  // the capital is longer
      {&kPosixPaths, "*.txt", "\u00C4\u00D6.txt", "\u00C4\u00D6"},
      {&kPosixPaths, "Log*\u00DF", "Log\U0001F600\u1E9E", "\U0001F600"},
      {&kPosixPaths, "Log??*", "Log\u00C4", ""},
      // A byte that begins no UTF-8 character is one character by itself.
      {&kPosixPaths, "Log?*.txt", "Log\xC4" "17.txt", "17"},
      {&kPosixPaths, "Log?*.txt", "Log\xE2\x82" "17.txt", "\x82" "17"},
      {&kPosixPaths, "Log*.txt", "Log\xED\xA0\x80.txt", "\xED\xA0\x80"},
      // Windows code pages: one byte, one character.
      {&kWindowsPaths, "Log?*.txt", "Log\xC4" "17.txt", "17"},
      {&kWindowsPaths, "Log?*.txt", "Log\xC3\x84" "17.txt", "\x84" "17"},
  };
  // Both the split and the cut get the syntax of the case, as it decides how many bytes make one
  // character.
  for (const Case& c : cases) {
    const LogPattern parts = SplitLogPattern(c.file_pattern, *c.syntax);
    EXPECT_EQ(CutCsn(c.name, parts.beginning(), parts.ending(), *c.syntax), c.csn)
        << c.file_pattern << " " << c.name;
  }
}

// Keeps everything a run reports, in order. Each hook is called after its report is stored, so a
// hook that throws leaves that report in the record.
class RecordingSink : public RunSink {
 public:
  // Stores a copy, since the view does not own its characters.
  void RowCompleted(std::string_view row) override { rows.emplace_back(row); }
  void Progress(std::size_t read, std::size_t total) override {
    progress.push_back(std::to_string(read) + "/" + std::to_string(total));
    // An empty std::function throws when called, so a hook that was not set is skipped.
    if (on_progress) on_progress(read);
  }
  void Listing(std::size_t found) override {
    listing.push_back(found);
    // Any progress recorded before this call means that reading had begun while names were still
    // being listed.
    if (!progress.empty()) listing_after_progress = true;
    if (on_listing) on_listing(found);
  }
  Rows rows;
  std::vector<std::string> progress;
  // Gets the number of logs read so far; a test may change the folder from here, between two logs.
  std::function<void(std::size_t)> on_progress;
  std::vector<std::size_t> listing;  // the count of each Listing call
  bool listing_after_progress = false;
  std::function<void(std::size_t)> on_listing;
};

// Builds the lines one channel has in a log. An empty name or value leaves its line out, so a
// channel can have a value without a name or a name without a value; with both empty the result is
// empty.
std::string ChannelLines(int channel, const std::string& name, const std::string& value) {
  std::string lines;
  if (!name.empty()) {
    lines += "Test Result Channel " + std::to_string(channel) + " Name: " + name + "\r\n";
  }
  if (!value.empty()) {
    lines += "Test Result Channel " + std::to_string(channel) +
             " Volts DC measured: " + value + "\r\n";
  }
  return lines;
}

// The first log alone sets the header, but it does not limit later rows. Log2 has channel 5, so
// its row is the date, the CSN and six channel fields, with channels 1 to 4 empty, and its name
// "Other" for channel 0 is dropped. A channel that has a name but no value still takes a field,
// hence the comma that ends the first row.
TEST(RunCollectionTest, HeaderFromFirstLogRowsFromEach) {
  TempDir dir;
  // The first log has channels 0 to 3 (1 never named), a later one 0 to 5,
  // and the last channel 1 only and no date.
  WriteFile(dir / "Log1.txt", "Station 4\r\nTest Date: 2024-03-07\r\n" +
                                  ChannelLines(0, "Supply", "1.20") + ChannelLines(1, "", "") +
                                  ChannelLines(2, "Output", "3.45") + ChannelLines(3, "Ref", ""));
  WriteFile(dir / "Log2.txt", "Test Date: 2024-03-08\n" + ChannelLines(0, "Other", "1.21") +
                                  ChannelLines(5, "Late", "9"));
  WriteFile(dir / "Log3.txt", ChannelLines(1, "", "0.5"));
  WriteFile(dir / "Other.txt", ChannelLines(0, "", "1"));
  WriteFile(dir / "LogDir.txt/inner.txt", "x");  // a folder that matches

  RecordingSink sink;
  const RunResult result = RunCollection(dir / "Log*.txt", sink);
  const Rows expected = {
      R"("Date","CSN#","Supply","","Output","Ref")",
      R"(2024-03-07,"1",1.20,,3.45,)",
      R"(2024-03-08,"2",1.21,,,,,9)",
      R"(,"3",,0.5)",
  };
  EXPECT_TRUE(result.has_star);
  EXPECT_EQ(result.folder, dir.path());
  EXPECT_EQ(result.rows, expected);
  EXPECT_EQ(sink.rows, expected);
  // The total of 3 leaves out Other.txt and the matching folder. The first report, 0/3, comes
  // before any log is read.
  EXPECT_EQ(sink.progress, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));
}

// There is one group for each log, in row order and without an entry for the header, so groups[i]
// belongs to rows[i + 1]. A log has an empty group when the key is missing or, as in Log3, comes
// after a channel line. The space after NEST-B is trimmed.
TEST(RunCollectionTest, GroupsByAKeyedLineWithTheRowsUnchanged) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Station ID: NEST-A\r\nTest Date: d1\r\n" + ChannelLines(0, "V", "1"));
  WriteFile(dir / "Log2.txt", "Test Date: d2\r\n" + ChannelLines(0, "", "2"));  // no key
  WriteFile(dir / "Log3.txt", ChannelLines(0, "", "3") + "Station ID: late\r\n");
  WriteFile(dir / "Log4.txt", "Station ID: NEST-B \r\n" + ChannelLines(0, "", "4"));
  RecordingSink plain_sink;
  // A run without a group key gives the rows that the grouped runs must reproduce exactly.
  const RunResult plain = RunCollection(dir / "Log*.txt", plain_sink);
  EXPECT_TRUE(plain.groups.empty());

  // The group is taken where the log is digested: on the run's thread or
  // on the one that read it ahead.
  for (const bool digest_ahead : {false, true}) {
    SCOPED_TRACE(testing::Message() << "digest ahead " << digest_ahead);
    RecordingSink sink;
    ReadOptions reading;
    reading.group_key = "Station ID";
    reading.read_ahead.early_threads = 2;
    reading.read_ahead.digest_ahead = digest_ahead;
    const RunResult grouped = RunCollection(dir / "Log*.txt", sink, kNativePaths, reading);
    EXPECT_EQ(grouped.rows, plain.rows);
    EXPECT_EQ(sink.rows, plain_sink.rows);
    EXPECT_EQ(grouped.groups, (std::vector<std::string>{"NEST-A", "", "", "NEST-B"}));
  }
}

// A log in which nothing is recognised still gets a row with its CSN. The first log is empty, so
// the header ends after CSN#, and the channel name in the last log has no effect although its
// value is kept.
TEST(RunCollectionTest, LogsWithoutData) {
  TempDir dir;
  WriteFile(dir / "A-empty.log", "");
  // The length is passed because a string built from the literal alone would end at the first zero
  // byte.
  WriteFile(dir / "B-utf16.log", std::string("T\0e\0s\0t\0 \0D\0a\0t\0e\0:\0 \0x\0", 22));
  // The byte order mark stays part of the first line, so that line is not taken as a date; the
  // channel line after it is read as usual.
  WriteFile(dir / "C-bom.log", "\xEF\xBB\xBFTest Date: hidden\r\n" + ChannelLines(0, "", "1"));
  WriteFile(dir / "D-late-names.log", ChannelLines(0, "Named late", "2"));
  RecordingSink sink;
  RunCollection(dir / "*.log", sink);
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(,"A-empty")", R"(,"B-utf16")",
                             R"(,"C-bom",1)", R"(,"D-late-names",2)"}));
}

// Digits are compared one by one and not as numbers, so 10 comes between 1 and 9. Letter case is
// ignored: contTestLogB sorts between A and C, where a comparison of bytes would put it last.
TEST(RunCollectionTest, SortedAsAPersonReads) {
  TempDir dir;
  for (const char* name : {"ContTestLog9.txt", "ContTestLog10.txt", "ContTestLog1.txt",
                           "contTestLogB.txt", "ContTestLogA.txt", "ContTestLogC.txt"}) {
    WriteFile(dir / name, "");
  }
  RecordingSink sink;
  RunCollection(dir / "ContTestLog*.txt", sink);
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(,"1")", R"(,"10")", R"(,"9")", R"(,"A")",
                             R"(,"B")", R"(,"C")"}));
}

#ifndef _WIN32  // names with quotes and line breaks
// The CSN and the header names are always in quotes; dates and values get them only when they hold
// a comma or a quote, so the date "plain" stays bare. Quotes inside a field are doubled, and a
// line break in a CSN is kept within its quotes.
TEST(RunCollectionTest, FieldsThatWouldBreakTheTableAreQuoted) {
  TempDir dir;
  WriteFile(dir / "LogA\"Q\",1.txt",
            "Test Date: 7,3,2024\r\n" + ChannelLines(0, "Supply, \"main\"", "1,20") +
                ChannelLines(1, "Plain", "say \"hi\""));
  WriteFile(dir / "LogB\nNL.txt", "Test Date: plain\r\n");
  RecordingSink sink;
  RunCollection(dir / "Log*.txt", sink);
  EXPECT_EQ(sink.rows, (Rows{
                           R"("Date","CSN#","Supply, ""main""","Plain")",
                           R"("7,3,2024","A""Q"",1","1,20","say ""hi""")",
                           "plain,\"B\nNL\"",
                       }));
}
#endif

TEST(RunCollectionTest, ForwardSlashFolderIsTheFolderRead) {
  // A log of the same name in the folder above must not be read in place
  // of the one the pattern names.
  TempDir dir;
  WriteFile(dir / "ContTestLogK17.txt", "Test Date: decoy\n");
  WriteFile(dir / "sub/ContTestLogK17.txt", "Test Date: wanted\n");
  for (const std::string& pattern :
       {dir.path() + "sub/ContTestLog*.txt", dir.path() + "sub/./ContTestLog*.txt"}) {
    RecordingSink sink;
    const RunResult result = RunCollection(pattern, sink);
    EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(wanted,"K17")"})) << pattern;
    // The folder is returned as the pattern spells it, through the last slash; "sub/./" is not
    // shortened to "sub/".
    EXPECT_EQ(result.folder, pattern.substr(0, pattern.rfind('/') + 1));
  }
}

#ifndef _WIN32  // UTF-8 names
// Takes the character rules of CutCsn through a real listing. Each pattern matches just one of the
// two files, so a second row would mean that matching and cutting disagree with the case.
TEST(RunCollectionTest, CsnIsWhatTheStarMatched) {
  TempDir dir;
  WriteFile(dir / "Log\u00C417.txt", "Test Date: a\n");
  WriteFile(dir / "MA\u1E9E18.txt", "Test Date: b\n");
  for (const auto& [pattern, row] : {std::pair{"Log?*.txt", R"(a,"17")"},
                                     std::pair{"Ma\u00DF*.txt", R"(b,"18")"}}) {
    RecordingSink sink;
    RunCollection(dir.path() + pattern, sink);
    EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", row})) << pattern;
  }
}
#endif

// Unit.txt exists, so the empty sink is due to the missing star and not to a missing file. A star
// in the folder part does not count as one.
TEST(RunCollectionTest, NoStarDoesNothing) {
  TempDir dir;
  WriteFile(dir / "Unit.txt", "Test Date: x\n");
  for (const std::string& pattern : {dir / "Unit.txt", dir.path(), std::string(),
                                     dir / "Logs*/Unit.txt"}) {
    RecordingSink sink;
    const RunResult result = RunCollection(pattern, sink);
    EXPECT_FALSE(result.has_star) << pattern;
    EXPECT_TRUE(sink.rows.empty()) << pattern;
    EXPECT_TRUE(sink.progress.empty()) << pattern;
  }
}

// With has_star set, empty rows mean that nothing matched. Not even a header is written, and a
// missing folder gives the same result as one without matches, not an error.
TEST(RunCollectionTest, NoMatchingLogGivesNoRows) {
  TempDir dir;
  for (const std::string& pattern : {dir / "Log*.txt", dir / "missing/Log*.txt"}) {
    RecordingSink sink;
    const RunResult result = RunCollection(pattern, sink);
    EXPECT_TRUE(result.has_star);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_TRUE(sink.rows.empty());
  }
}

TEST(RunCollectionTest, EmptyFolderPartIsTheCurrentFolder) {
  TempDir dir;
  WriteFile(dir / "Log7.txt", "Test Date: here\n");
  const auto previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes out of scope.
  std::filesystem::current_path(dir.path());
  RecordingSink sink;
  const RunResult result = RunCollection("Log*.txt", sink);
  std::filesystem::current_path(previous);
  EXPECT_EQ(result.folder, "");
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(here,"7")"}));
}

// Runs a collection that must fail and returns its error.
CollectError FailingRun(const std::string& pattern, RecordingSink* sink,
                        const ReadOptions& reading = ReadOptions()) {
  try {
    RunCollection(pattern, *sink, kNativePaths, reading);
  } catch (const CollectError& error) {
    return error;
  }
  // ADD_FAILURE lets the function go on to its return; the ASSERT macros can be used only in
  // functions that return void.
  ADD_FAILURE() << "the run over " << pattern << " did not fail";
  return CollectError("");
}

// The header and the rows of Log1 and Log2 have reached the sink before Log3 fails, and Log4 adds
// nothing after the error.
TEST(RunCollectionTest, ErrorInThirdLogKeepsEarlierRows) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", ChannelLines(0, "A", "1"));
  WriteFile(dir / "Log2.txt", ChannelLines(0, "", "2"));
  WriteFile(dir / "Log3.txt", "Test Date: x\r\n\r\nTest Result Channel 0x Volts DC measured: 3\r\n");
  WriteFile(dir / "Log4.txt", ChannelLines(0, "", "4"));
  RecordingSink sink;
  const CollectError error = FailingRun(dir / "Log*.txt", &sink);
  EXPECT_STREQ(error.what(), "'0x' is not a valid integer value");
  EXPECT_EQ(error.log_path(), dir / "Log3.txt");
  EXPECT_EQ(error.line_number(), 3u);
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#","A")", R"(,"1",1)", R"(,"2",2)"}));
}

// The listing phase reports the names found so far, also through a sort
// of several thousand names, and all of it before the first log is read.
TEST(RunCollectionTest, ListingReportsNamesFound) {
  TempDir dir;
  constexpr std::size_t kLogs = 4100;
  for (std::size_t i = 0; i < kLogs; ++i) WriteFile(dir / ("Log" + std::to_string(i)), "");
  WriteFile(dir / "Other.txt", "");
  RecordingSink sink;
  const RunResult result = RunCollection(dir / "Log*", sink);
  // One row for each log and one for the header; Other.txt adds none.
  EXPECT_EQ(result.rows.size(), kLogs + 1);
  ASSERT_FALSE(sink.listing.empty());
  EXPECT_EQ(sink.listing.front(), 1u);
  // Counts that start at 1, never fall and never jump by more than one have to pass through every
  // number up to the last.
  EXPECT_TRUE(std::is_sorted(sink.listing.begin(), sink.listing.end()));
  // Every name found is told as it comes: no count is skipped.
  EXPECT_EQ(std::adjacent_find(sink.listing.begin(), sink.listing.end(),
                               [](std::size_t a, std::size_t b) { return b > a + 1; }),
            sink.listing.end());
  // The sort that follows the listing goes on reporting the whole count.
  const auto complete = std::find(sink.listing.begin(), sink.listing.end(), kLogs);
  // From the first report of the full count to the end there must be at least two entries. If the
  // full count was never reported, the distance is 0 and the check fails as well.
  EXPECT_GE(sink.listing.end() - complete, 2) << "the listing's last name, then the sort";
  EXPECT_FALSE(sink.listing_after_progress);
  EXPECT_EQ(sink.progress.front(), "0/" + std::to_string(kLogs));
}

// A sink that stops the run while the folder is listed (a window closed
// then) ends it there: the exception passes unchanged, no log is read.
TEST(RunCollectionTest, SinkStopsTheRunWhileListing) {
  TempDir dir;
  for (const char* name : {"Log1.txt", "Log2.txt", "Log3.txt"}) WriteFile(dir / name, "");
  // A type unrelated to CollectError or std::exception, so the test passes only if the run lets
  // foreign exceptions through as they are.
  struct Stop {};
  RecordingSink sink;
  sink.on_listing = [](std::size_t found) {
    // Thrown at the second of three names, while the listing is still incomplete.
    if (found == 2) throw Stop();
  };
  EXPECT_THROW(RunCollection(dir / "Log*.txt", sink), Stop);
  EXPECT_TRUE(sink.rows.empty());
  EXPECT_TRUE(sink.progress.empty());
}

TEST(RunCollectionTest, LogRemovedAfterListing) {
  TempDir dir;
  for (const char* name : {"Log1.txt", "Log2.txt", "Log3.txt"}) WriteFile(dir / name, "");
  RecordingSink sink;
  sink.on_progress = [&](std::size_t read) {
    // Runs after Log1 is read. Log2 still gives its row, and the run fails only on reaching Log3.
    if (read == 1) std::remove((dir / "Log3.txt").c_str());
  };
  // Read in turn, so that the removal comes before Log3.txt is read. A log
  // read ahead is taken as it was when read, as if read in turn a moment
  // earlier.
  ReadOptions in_turn;
  in_turn.read_ahead.early_threads = 0;
  const CollectError error = FailingRun(dir / "Log*.txt", &sink, in_turn);
  EXPECT_EQ(error.what(), "Cannot open file " + dir / "Log3.txt");
  // A log that cannot be opened has no line to point to, unlike one with faulty content.
  EXPECT_FALSE(error.has_location());
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(,"1")", R"(,"2")"}));
}

#ifdef _WIN32
// Creates a file whose name the code page may not be able to spell.
void WriteWideNamed(const std::string& folder, const std::wstring& name,
                    const std::string& bytes) {
  // Widens byte by byte, which gives the right characters only for ASCII.
  std::wstring path(folder.begin(), folder.end());  // the temporary folder is ASCII
  path += name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The write below needs the leading :: to reach the Windows function, as plain WriteFile is the
  // test helper named by the using declaration above.
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

TEST(RunCollectionTest, NamesOutsideTheCodePageNeverReadAnotherLog) {
  // The expected rows and names hold bytes of this code page, such as \xC4 for A with diaeresis,
  // so they would be wrong under another one.
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252";
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> logs;
    // The header comes with the first log read, so a run that fails on its first log leaves no
    // rows at all.
    Rows rows;           // in the order read
    std::string failed;  // the name that cannot be opened; empty for none
  } cases[] = {
      {"A with macron has no exact form: it is not read as A",
       {{L"ContTestLogA1.txt", "Test Date: plain\n"},
        {L"ContTestLog\u01001.txt", "Test Date: macron\n"}},
       {R"("Date","CSN#")", R"(plain,"A1")"},
       "ContTestLog?1.txt"},
      {"Omega has none either", {{L"ContTestLog\u03A92.txt", "Test Date: omega\n"}}, {},
       "ContTestLog?2.txt"},
      {"A with diaeresis is in the code page and is read",
       {{L"ContTestLog\u00C43.txt", "Test Date: umlaut\n"}},
       {R"("Date","CSN#")", "umlaut,\"\xC4" "3\""},
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, bytes] : c.logs) WriteWideNamed(dir.path(), name, bytes);
    RecordingSink sink;
    // Stays empty when the run succeeds, which is what a case without a failing name expects.
    std::string error;
    try {
      RunCollection(dir / "ContTestLog*.txt", sink);
    } catch (const CollectError& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, c.failed.empty() ? "" : "Cannot open file " + dir / c.failed) << c.what;
    // Where the failing name sorts first, the rows before it are fewer.
    const Rows expected = sink.rows.empty() && !c.failed.empty() ? Rows{} : c.rows;
    EXPECT_EQ(sink.rows, expected) << c.what;
  }
}

TEST(RunCollectionTest, LogOpenForWritingCannotBeOpened) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: ok\n");
  WriteFile(dir / "Log2.txt", "Test Date: being written\n");
  // The writer shares both reading and writing, so it does not itself keep readers out. The run is
  // refused because its own open does not allow another handle to write.
  HANDLE writer = CreateFileA((dir / "Log2.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  RecordingSink sink;
  const CollectError error = FailingRun(dir / "Log*.txt", &sink);
  // Closed before the checks, so that the file is no longer held when the temporary folder goes
  // away.
  CloseHandle(writer);
  EXPECT_EQ(error.what(), "Cannot open file " + dir / "Log2.txt");
  EXPECT_EQ(sink.rows, (Rows{R"("Date","CSN#")", R"(ok,"1")"}));
}
#else
TEST(RunCollectionTest, UnreadableLogCannotBeOpened) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "Test Date: ok\n");
  WriteFile(dir / "Log2.txt", "Test Date: secret\n");
  ASSERT_EQ(chmod((dir / "Log2.txt").c_str(), 0), 0);
  const std::string pattern = dir / "Log*.txt";
  // Mode 0 does not stop root from reading, hence the unprivileged child. The outcome comes back
  // as one string, so the message and the row count are joined in it and the checks are made out
  // here.
  const std::string outcome = testing_support::RunInUnprivilegedChild([&] {
    RecordingSink sink;
    try {
      RunCollection(pattern, sink);
      return std::string("no error");
    } catch (const CollectError& error) {
      return std::string(error.what()) + "|" + std::to_string(sink.rows.size());
    }
  });
  // The 2 stands for the header and the row of Log1.
  EXPECT_EQ(outcome, "Cannot open file " + dir / "Log2.txt" + "|2");
}

// Opening a FIFO for reading normally waits for a writer, and none comes here. Unlike a folder
// that matches, the FIFO is not passed over: it ends the run with the usual error for a log that
// cannot be opened.
TEST(RunCollectionTest, FifoThatMatchesDoesNotHang) {
  TempDir dir;
  WriteFile(dir / "Log1.txt", "");
  ASSERT_EQ(mkfifo((dir / "Log2.txt").c_str(), 0666), 0);
  RecordingSink sink;
  const CollectError error = FailingRun(dir / "Log*.txt", &sink);
  EXPECT_EQ(error.what(), "Cannot open file " + dir / "Log2.txt");
}
#endif

}  // namespace
}  // namespace collect
