// The limits file: what it accepts, and the message, file and line of
// everything it refuses.
#include <gtest/gtest.h>


#include "collect/collect_error.h"
#include "report/limits.h"
#include "test_support.h"

namespace {

using report::ParseLimits;
using report::SpecLimits;

TEST(ParseLimitsTest, Accepted) {
  const SpecLimits limits = ParseLimits(
      "\xEF\xBB\xBF"  // the byte order mark a spreadsheet writes
      "Channel,Low,High,Nominal\r\n"
      "Rail 5V,4.75,5.25,5\r\n"
      "\r\n"
      "\"Sense, 3V3\",,3.4,\n"       // quoted name with a comma; high only
      "Ref 2V5, 2.49 ,,2.5,,\n"     // low only; blanks; empty fields at the end
      "Empty,,,\r"                  // neither: listed, limiting nothing
      "rail 5v,1e-3,2E+1,",         // another channel: names match exactly
      "limits.csv");
  EXPECT_EQ(limits.file, "limits.csv");
  ASSERT_EQ(limits.channels.size(), 5u);
  struct Expected {
    const char* channel;
    std::optional<double> low, high, nominal;
    std::size_t line;
  } expected[] = {
      {"Rail 5V", 4.75, 5.25, 5, 2},
      {"Sense, 3V3", std::nullopt, 3.4, std::nullopt, 4},
      {"Ref 2V5", 2.49, std::nullopt, 2.5, 5},
      {"Empty", std::nullopt, std::nullopt, std::nullopt, 6},
      {"rail 5v", 0.001, 20, std::nullopt, 7},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const report::ChannelLimits& got = limits.channels[i];
    SCOPED_TRACE(expected[i].channel);
    EXPECT_EQ(got.channel, expected[i].channel);
    // Compared as optionals, so an empty field must come back as no limit at all; a 0 in its place
    // would fail here.
    EXPECT_EQ(got.low, expected[i].low);
    EXPECT_EQ(got.high, expected[i].high);
    EXPECT_EQ(got.nominal, expected[i].nominal);
    EXPECT_EQ(got.line, expected[i].line);
  }
  // Find returns a pointer into limits.channels, so comparing addresses tells the two names apart
  // that differ only in case. The trailing blank in the third lookup is part of the name and finds
  // nothing.
  EXPECT_EQ(limits.Find("Rail 5V"), &limits.channels[0]);
  EXPECT_EQ(limits.Find("rail 5v"), &limits.channels[4]);
  EXPECT_EQ(limits.Find("Rail 5V "), nullptr);

  // Three columns, and a low equal to its high.
  const SpecLimits three = ParseLimits("channel,low,high\nA,1,1\n", "l.csv");
  ASSERT_EQ(three.channels.size(), 1u);
  // Without a nominal column the value is absent, just as for an empty field under a four-column
  // header.
  EXPECT_FALSE(three.channels[0].nominal);
}

TEST(ParseLimitsTest, Refused) {
  struct Case {
    const char* text;
    // The line to blame. Blank lines ahead of the header are skipped but counted, so the wrong
    // header after one blank line is on 2, while a text with nothing but blank lines is blamed on
    // 1. A repeated channel is reported at its second row, here 4, and the message names the
    // first, 2.
    std::size_t line;
    const char* message;
  } cases[] = {
      // The header.
      {"", 1, "the first line must be the header channel,low,high or channel,low,high,nominal"},
      {"\n\n", 1, "the first line must be the header channel,low,high or channel,low,high,nominal"},
      {"\nchannel,high,low\nA,1,2\n", 2,
       "the first line must be the header channel,low,high or channel,low,high,nominal"},
      {"channel,low\n", 1,
       "the first line must be the header channel,low,high or channel,low,high,nominal"},
      {"Rail 5V,4.75,5.25\n", 1,
       "the first line must be the header channel,low,high or channel,low,high,nominal"},
      // The rows.
      {"channel,low,high\nA,1,2\nB,3\n", 3, "2 fields where the header has 3"},
      {"channel,low,high\nA,1,2,3\n", 2, "4 fields where the header has 3"},
      {"channel,low,high\n,1,2\n", 2, "no channel name"},
      {"channel,low,high\nA,1,2\nB,x,2\n", 3, "low 'x' is not a number"},
      {"channel,low,high\nA,1,2,\nB,1,1,5\n", 3, "4 fields where the header has 3"},
      {"channel,low,high\nA,1,4.8 V\n", 2, "high '4.8 V' is not a number"},
      {"channel,low,high\nA,1,1e999\n", 2, "high '1e999' is not a number"},
      {"channel,low,high,nominal\nA,1,2,n/a\n", 2, "nominal 'n/a' is not a number"},
      {"channel,low,high\nA,1,2\nB,5.25,4.75\n", 3, "low 5.25 is above high 4.75"},
      {"channel,low,high\r\nA,1,2\r\nB,1,2\r\nA,1,3\r\n", 4,
       "channel 'A' has its limits on line 2 already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Only the exception matters here; getting past this call means the text was accepted, which
      // fails the case.
      ParseLimits(c.text, "dir/limits.csv");
      ADD_FAILURE() << "accepted";
    } catch (const collect::CollectError& error) {
      EXPECT_EQ(error.log_path(), "dir/limits.csv");
      EXPECT_EQ(error.line_number(), c.line);
      // The message holds neither path nor line; those travel separately in the error, as the two
      // checks above show.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Fields are shown whole, their control characters visible; a file in
// UTF-16 is named as such rather than taken for a wrong header.
TEST(ParseLimitsTest, RefusedTextsShownWhole) {
  using namespace std::string_literals;
  const std::string utf16_message =
      "the file looks like UTF-16 text; save it as CSV in the logs' own encoding (the "
      "channel names must match theirs byte for byte)";
  // Texts are std::string with the s suffix because several contain NUL bytes, at which a plain C
  // string would end. The first UTF-16 text is split after \xfe since the c that follows would
  // otherwise be read as another hex digit.
  struct Case {
    std::string text;
    std::size_t line;
    std::string message;
  } cases[] = {
      {"channel,low,high\nA,1,2\nB,1\0x,2\n"s, 3, R"(low '1\x00x' is not a number)"},
      {"channel,low,high\nA,1,2\nB,2,1\x1b[2J\n"s, 3, R"(high '1\x1b[2J' is not a number)"},
      {"channel,low,high\nCh0\0x,1,2\nCh0\0x,1,3\n"s, 3,
       R"(channel 'Ch0\x00x' has its limits on line 2 already)"},
      {"channel,low,high\n\x1b]0;t\a,1,2\n\x1b]0;t\a,1,3\n"s, 3,
       R"(channel '\x1b]0;t\x07' has its limits on line 2 already)"},
      // UTF-16, little- and big-endian, with a byte order mark and without.
      {"\xff\xfe" "c\0h\0a\0n\0"s, 1, utf16_message},
      {"c\0h\0a\0n\0n\0e\0l\0"s, 1, utf16_message},
      {"\xfe\xff\0c\0h"s, 1, utf16_message},
      {"\0c\0h\0a\0n"s, 1, utf16_message},
  };
  for (const Case& c : cases) {
    // Traced by message because the text itself holds raw control characters.
    SCOPED_TRACE(c.message);
    try {
      ParseLimits(c.text, "limits.csv");
      ADD_FAILURE() << "accepted";
    } catch (const collect::CollectError& error) {
      EXPECT_EQ(error.line_number(), c.line);
      // what() is a C string, so a raw NUL in the message would cut it short and fail this
      // comparison; the escaped \x00 keeps it whole.
      EXPECT_EQ(error.what(), c.message);
    }
  }
  // A channel the logs lack, with a NUL in its name.
  const SpecLimits limits = ParseLimits("channel,low,high\nCh0\0x,1,2\n"s, "l.csv");
  try {
    // The known name "Ch0" equals the limits' name up to its NUL, so a comparison that stopped
    // there would wrongly find the channel.
    report::CheckChannelsKnown(limits, {"Ch0"});
    ADD_FAILURE() << "accepted";
  } catch (const collect::CollectError& error) {
    EXPECT_EQ(error.what(), std::string(R"(the logs have no channel named 'Ch0\x00x')"));
  }
}

TEST(ReadLimitsFileTest, ReadsTheFileAndNamesAMissingOne) {
  testing_support::TempDir dir;
  const std::string path = dir / "limits.csv";
  testing_support::WriteFile(path, "channel,low,high\nRail 5V,4.75,5.25\n");
  const SpecLimits limits = report::ReadLimitsFile(path);
  // The path is kept as given, for later errors to name.
  EXPECT_EQ(limits.file, path);
  ASSERT_EQ(limits.channels.size(), 1u);
  EXPECT_EQ(limits.channels[0].high, 5.25);

  // Missing, and a folder.
  for (const std::string& missing : {dir / "none.csv", dir / "sub"}) {
    // Writing a file inside "sub" is what creates the folder, so that this pass opens something
    // that exists but is no file. Both passes expect the same message.
    if (missing.find("sub") != std::string::npos) testing_support::WriteFile(dir / "sub/x", "");
    try {
      report::ReadLimitsFile(missing);
      ADD_FAILURE() << missing;
    } catch (const collect::CollectError& error) {
      EXPECT_EQ(error.what(), "Cannot open file " + missing);
    }
  }
}

TEST(CheckChannelsKnownTest, NamesTheLineOfTheFirstUnknownChannel) {
  const SpecLimits limits =
      ParseLimits("channel,low,high\nRail 5V,1,2\nRail 3V3,1,2\nRail 9V,1,2\n", "l.csv");
  // Order does not matter, and the logs may have channels without limits, such as X.
  EXPECT_NO_THROW(report::CheckChannelsKnown(limits, {"Rail 3V3", "Rail 9V", "Rail 5V", "X"}));
  try {
    // Only the case of "rail 3v3" differs, which is enough to leave "Rail 3V3" unknown.
    report::CheckChannelsKnown(limits, {"Rail 5V", "rail 3v3", "Rail 9V"});
    ADD_FAILURE() << "accepted";
  } catch (const collect::CollectError& error) {
    EXPECT_EQ(error.log_path(), "l.csv");
    // The check sees no file text, so the line comes from the parsed entry: header 1, Rail 5V 2,
    // Rail 3V3 3.
    EXPECT_EQ(error.line_number(), 3u);
    EXPECT_STREQ(error.what(), "the logs have no channel named 'Rail 3V3'");
  }
}

}  // namespace
