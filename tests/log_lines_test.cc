/*
 * Checks the functions that cut a log's text into lines, apply those lines to a LogState and
 * prepare text for showing. Tables of cases, walked in loops, pin down single rules; each prints
 * its input or a description when it fails. Where line ends must be tried at many offsets, results
 * are compared with a plainer route instead: SplitLines with a byte-by-byte splitter, and
 * ApplyLogLines with a loop that gives ApplyLineRule one line at a time. Lines and channel values
 * are string views, so the text behind them has to outlive the comparison.
 */
#include "collect/log_lines.h"

#include <gtest/gtest.h>

#include "collect/collect_error.h"

namespace collect {
namespace {

using Lines = std::vector<std::string_view>;

// The prefix is the first argument and the text the second: swapped, the case of an empty prefix
// would turn false. The last case gives its lengths, 3 and 4, because a view made from a plain
// literal stops at the NUL; both sides would then be just "a", and the bytes after the NUL would
// go unchecked.
TEST(BeginsWithTest, ComparesBytesExactly) {
  struct Case {
    std::string_view prefix, text;
    bool expected;
  } cases[] = {
      {"", "", true},
      {"", "anything", true},
      {"Test", "Test Date: x", true},
      {"Test Date: ", "Test Date: ", true},
      {"Test Date: ", "Test Date:", false},   // the final blank counts
      {"Test Date: ", "test Date: x", false},  // so does letter case
      {"Test Date: ", " Test Date: x", false},
      {"abc", "ab", false},
      {std::string_view("a\0b", 3), std::string_view("a\0bc", 4), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BeginsWith(c.prefix, c.text), c.expected)
        << "prefix '" << c.prefix << "' text '" << c.text << "'";
  }
}

// CR LF is one line end, while a lone CR or LF is one each, so LF CR makes two ends with an empty
// line between them. An end closes its line without opening another: "x\r\n" is one line, not two.
// A NUL ends the whole content; text before it on its line is kept, but a NUL right at a line's
// start yields no line.
TEST(SplitLinesTest, LineEndsAndNul) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view content;
    Lines expected;
  } cases[] = {
      {"x\r\ny", {"x", "y"}},
      {"x\ry", {"x", "y"}},
      {"x\ny", {"x", "y"}},
      {"x\n\ry", {"x", "", "y"}},
      {"x\r\r\ny", {"x", "", "y"}},
      {"x\r\n", {"x"}},
      {"x", {"x"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"x\0y\r\nz"sv, {"x"}},
      {"x\r\n\0y"sv, {"x"}},
      {"\0x"sv, {}},
      {"", {}},
      // Long lines, with ends at and across eight-byte boundaries, and tabs
      // (bytes below CR) that end nothing.
      {"01234567\r89abcdef\n0123456789abcde\r\n", {"01234567", "89abcdef", "0123456789abcde"}},
      {"0123456789abcdef\tXYZ\r\n0123456789\0zz"sv, {"0123456789abcdef\tXYZ", "0123456789"}},
      {"\t\t\t\t\t\t\t\t\t\x01\x0B\x0C", {"\t\t\t\t\t\t\t\t\t\x01\x0B\x0C"}},
      // A byte-order mark and high bytes stay as they are.
      {"\xEF\xBB\xBFTest Date: 1\r\n\xB5V", {"\xEF\xBB\xBFTest Date: 1", "\xB5V"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLines(c.content), c.expected)
        << "content of " << c.content.size() << " bytes";
  }
}

// The lines of `content` found one byte at a time: the plainest reading
// of the line rules' line ends, for contents too many to list by hand.
Lines ReferenceLines(std::string_view content) {
  Lines lines;
  std::size_t start = 0;
  // The loop has no bound of its own: the position one past the last byte counts as an end too, so
  // that a last line without a line end is still taken. The breaks below stop it.
  for (std::size_t at = 0;; ++at) {
    // The size is compared first because `at` may equal it, and a view must not be indexed there.
    if (at < content.size() && content[at] != '\r' && content[at] != '\n' &&
        content[at] != '\0') {
      continue;
    }
    // Nothing is left to read from here, so no empty line is added after a final line end. A line
    // that starts at a CR or LF does count: "\n\n" gives empty lines at 0 and 1, then stops with
    // `start` at 2.
    if (start >= content.size() || content[start] == '\0') break;
    lines.push_back(content.substr(start, at - start));
    // This comes after the push, so that text cut short by a NUL or by the end of the content is
    // kept as a line.
    if (at >= content.size() || content[at] == '\0') break;
    // Stepping onto the LF makes the pair one end. In "x\r\ny", `at` goes from 1 to 2 and the next
    // line starts at 3; without the step, an empty line would appear between x and y.
    if (content[at] == '\r' && at + 1 < content.size() && content[at + 1] == '\n') ++at;
    start = at + 1;
  }
  return lines;
}

TEST(SplitLinesTest, EveryEndAtEveryOffset) {
  using namespace std::string_view_literals;
  // Lines are searched for their ends several bytes at a time: each kind
  // of end (and a byte near one) goes at every offset within two such
  // steps, after lines of every length up to beyond them, with the content
  // ending there or going on.
  const std::string_view ends[] = {"\r\n"sv, "\r"sv, "\n"sv, "\0"sv, "\t"sv, "\x0E"sv};
  // The first line moves the start of the second to offset `before` + 1, so that the same length
  // is searched from different alignments.
  for (std::size_t before = 0; before < 40; ++before) {
    for (const std::string_view end : ends) {
      for (std::size_t length = 0; length < 40; ++length) {
        const std::string first(before, 'a');
        const std::string second(length, 'b');
        // The tails make ends meet: a CR followed by the second tail gives CR CR LF, which is two
        // ends with an empty line between. After a NUL, nothing of a tail may appear in the
        // result.
        for (const std::string_view tail : {""sv, "\r\nc"sv, "\rdd\n"sv}) {
          // A named string rather than a temporary: both results are views into it and need it
          // until they are compared.
          const std::string content = first + "\n" + second + std::string(end) + std::string(tail);
          EXPECT_EQ(SplitLines(content), ReferenceLines(content))
              << before << " + " << length << " bytes, end " << static_cast<int>(end[0]);
        }
      }
    }
  }
}

// Hexadecimal digits are taken as a 32-bit pattern, so $FFFFFFFF is -1 and $80000000 the lowest
// value, whereas decimal has to lie within the signed range. Leading zeros don't count towards the
// size: the ten digits of $000000001F are still 31. The lowest value is written as a subtraction
// because 2147483648 does not fit a 32-bit int.
TEST(ParseChannelNumberTest, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::int32_t expected;
  } cases[] = {
      {"0", 0},          {"007", 7},          {"+12", 12},
      {"-3", -3},        {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$1F", 31},       {"x1F", 31},         {"X1f", 31},
      {"0x1f", 31},      {"0X1F", 31},        {"$FFFFFFFF", -1},
      {"$80000000", -2147483647 - 1},         {"$000000001F", 31},
      {"-0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseChannelNumber(c.text), c.expected) << "'" << c.text << "'";
  }
}

// Decimal fails one past either limit, and hexadecimal from $100000000 on, the first value that
// needs a 33rd bit. A sign goes with decimal only, and a sign or hexadecimal prefix without digits
// is no number. Blanks and tabs are not trimmed.
TEST(ParseChannelNumberTest, RejectedForms) {
  const std::string_view rejected[] = {
      "",    "2147483648", "-2147483649", "99999999999999999999",
      "$100000000",      "-$1F",        "+$1F",
      "0x",  "$",          "x",           "+",
      "-",   "1.5",        "12a",         "3e2",
      "1,5", "\t1",        "1\t",         "0x1g",
      "$-1", "0b1",        "١",           // Arabic-Indic digit one
  };
  for (std::string_view text : rejected) {
    EXPECT_FALSE(ParseChannelNumber(text).has_value()) << "'" << text << "'";
  }
}

// Runs `lines` through the rules as one log and returns the state.
LogState Apply(const Lines& lines, bool first_log, LogState state = {}) {
  // An error from a line passes straight to the caller. The returned state's values are views that
  // may outlast the `lines` list itself, which works because the tests build their lines from
  // literals.
  for (std::string_view line : lines) ApplyLineRule(line, first_log, &state);
  return state;
}

using Names = std::vector<std::string>;

// The values of a state as texts of their own, to compare with Names.
Names Texts(const std::vector<std::string_view>& views) { return Names(views.begin(), views.end()); }

// A channel's number is its index, and a list grows to that number plus one with empty texts in
// the gaps: channels 0 and 2 give three entries, the middle one empty. A first log lengthens names
// and values together; a later log lengthens only the values. A negative number is an error only
// where an entry would have to be written, so here it passes with other fields and with a later
// log's names.
TEST(ApplyLineRuleTest, TakesDateNamesAndValues) {
  struct Case {
    const char* what;
    Lines lines;
    bool first_log;
    std::string date;
    Names names, values;
  } cases[] = {
      {"date, names and values of a first log",
       {"Station 7", "Test Date: 2024-03-07 09:05",
        "Test Result Channel 0 Name: Supply", "Test Result Channel 0 Volts DC measured: 1.20",
        "Test Result Channel 2 Name: Output", "Test Result Channel 2 Volts DC measured: 3.45"},
       true, "2024-03-07 09:05", {"Supply", "", "Output"}, {"1.20", "", "3.45"}},
      {"a later log's names are ignored but still lengthen the values",
       {"Test Result Channel 3 Name: Late"}, false, "", {}, {"", "", "", ""}},
      {"the later date and value win",
       {"Test Date: A", "Test Date: B", "Test Result Channel 0 Volts DC measured: 1",
        "Test Result Channel 0 Volts DC measured: 2"},
       true, "B", {""}, {"2"}},
      {"a date line alone empties the date", {"Test Date: A", "Test Date: "}, true, "", {}, {}},
      {"blanks and odd bytes belong to the text",
       {"Test Date:  x ", "Test Result Channel 0 Volts DC measured:  5,1 V ",
        "Test Result Channel 0 Name: \xB5V"},
       true, " x ", {"\xB5V"}, {" 5,1 V "}},
      {"any other field lengthens both lists",
       {"Test Result Channel 5 Limit: 4.5"}, true, "", Names(6), Names(6)},
      {"hexadecimal fills the same entry as decimal",
       {"Test Result Channel $1 Volts DC measured: 9"}, true, "", {"", ""}, {"", "9"}},
      {"no space after the number: ignored, not converted",
       {"Test Result Channel 12abc"}, true, "", {}, {}},
      {"an empty field still lengthens", {"Test Result Channel 1 "}, true, "", {"", ""}, {"", ""}},
      {"negative with another field has no effect",
       {"Test Result Channel -1 Limit: 3"}, true, "", {}, {}},
      {"negative with a name in a later log has no effect",
       {"Test Result Channel -1 Name: x"}, false, "", {}, {}},
      {"prefixes in other case, leading blanks and BOM are no data",
       {"test date: x", " Test Date: x", "Test Date:x", "\xEF\xBB\xBFTest Date: x",
        "Test result Channel 0 Volts DC measured: 1", "Test Result Channel 0 volts DC measured: 1"},
       true, "", {""}, {""}},
  };
  // In the last case both lists still have one empty entry: "Test Result Channel 0 volts DC
  // measured: 1" is a proper channel line whose field is merely not the measured one, so it
  // lengthens the lists without storing its text.
  for (const Case& c : cases) {
    const LogState state = Apply(c.lines, c.first_log);
    EXPECT_EQ(state.test_date, c.date) << c.what;
    EXPECT_EQ(state.channel_names, c.names) << c.what;
    EXPECT_EQ(Texts(state.channel_values), c.values) << c.what;
  }
}

TEST(ApplyLineRuleTest, LaterLogKeepsFirstLogNames) {
  LogState state = Apply({"Test Result Channel 1 Name: B"}, true);
  // ApplyLineRule is not told that a new log begins, only whether it is the first, so the values
  // are emptied here between the two logs while the names stay.
  state.channel_values.clear();
  state = Apply({"Test Result Channel 4 Volts DC measured: 7"}, false, state);
  EXPECT_EQ(state.channel_names, (Names{"", "B"}));
  EXPECT_EQ(Texts(state.channel_values), (Names{"", "", "", "", "7"}));
}

// The highest number allowed, so the list has one entry more than the number. The size is asserted
// because back() on an empty list is undefined; number 65536 is among the errors below.
TEST(ApplyLineRuleTest, ChannelNumber65535Works) {
  const LogState state = Apply({"Test Result Channel 65535 Volts DC measured: 1"}, true);
  ASSERT_EQ(state.channel_values.size(), 65536u);
  EXPECT_EQ(state.channel_values.back(), "1");
}

// The number is whatever stands between the prefix and the next space: two spaces make it empty,
// and a tab does not end it, so "3\tVolts" is quoted whole. Without any space after it, as in
// "12abc" above, the line is ignored instead. A number above 65535 fails with any field and in
// later logs too, whereas a negative one fails only where an entry would be written. $FFFFFFFE
// reads as -2 and is reported in decimal.
TEST(ApplyLineRuleTest, Errors) {
  struct Case {
    std::string_view line;
    bool first_log;
    std::string message;
  } cases[] = {
      {"Test Result Channel 1x Volts DC measured: 1", true, "'1x' is not a valid integer value"},
      {"Test Result Channel  Volts DC measured: 1", false, "'' is not a valid integer value"},
      {"Test Result Channel 3\tVolts DC measured: 1", true,
       "'3\tVolts' is not a valid integer value"},
      {"Test Result Channel 2147483648 Name: x", true,
       "'2147483648' is not a valid integer value"},
      {"Test Result Channel -1 Volts DC measured: 1", false, "List index out of bounds (-1)"},
      {"Test Result Channel -1 Name: x", true, "List index out of bounds (-1)"},
      {"Test Result Channel $FFFFFFFE Volts DC measured: 1", true,
       "List index out of bounds (-2)"},
      {"Test Result Channel -2147483648 Volts DC measured: 1", true,
       "List index out of bounds (-2147483648)"},
      {"Test Result Channel 65536 Volts DC measured: 1", true,
       "Channel number 65536 is above the highest allowed, 65535"},
      {"Test Result Channel 2147483647 Limit: 1", false,
       "Channel number 2147483647 is above the highest allowed, 65535"},
  };
  for (const Case& c : cases) {
    LogState state;
    try {
      ApplyLineRule(c.line, c.first_log, &state);
      // Reached only when nothing was thrown; the failure is noted and the remaining cases still
      // run. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "no error for '" << c.line << "'";
    } catch (const CollectError& error) {
      EXPECT_EQ(error.what(), c.message) << c.line;
    }
  }
}

// The last byte decides: a period is added when it is above '.', which is 0x2E. A slash (0x2F),
// digits and letters get one; a comma (0x2C) and a closing parenthesis (0x29) do not. The byte
// must be compared as unsigned, since \xE9 would be negative as a signed char and get no period.
// An empty message has no last byte and stays empty.
TEST(MessageAsShownTest, AddsPeriodAfterBytesAboveIt) {
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"Cannot open file logs/a.txt", "Cannot open file logs/a.txt."},
      {"Cannot open file logs/7", "Cannot open file logs/7."},
      {"List index out of bounds (-1)", "List index out of bounds (-1)"},
      {"'x' is not a valid integer value", "'x' is not a valid integer value."},
      {"ends in a period.", "ends in a period."},
      {"ends in a slash/", "ends in a slash/."},
      {"ends in a comma,", "ends in a comma,"},
      {"high byte \xE9", "high byte \xE9."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageAsShown(c.message), c.shown);
}

// The pair C2 80 to C2 9F is escaped as two bytes, while C2 A0 and a C2 with nothing after it
// stay. Backslashes are not escaped, so the result cannot be turned back into the original, but a
// second pass changes nothing. Some literals are split because a hex escape takes in every hex
// digit that follows: "\x9b2" would be read as one escape.
TEST(VisibleTextTest, ControlCharactersShownAsTheirBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text, shown;
  } cases[] = {
      // What a log could do to a terminal: retitle it, clear it, ring it.
      {"Ch0\x1b]0;owned\a", R"(Ch0\x1b]0;owned\x07)"},
      {"\x1b[2J\x1b[H", R"(\x1b[2J\x1b[H)"},
      // A NUL no longer ends the text; line ends, tab and DEL are shown too.
      {"Ch0\0x"s, R"(Ch0\x00x)"},
      {"a\r\nb\tc\x7f", R"(a\x0d\x0ab\x09c\x7f)"},
      // C1 controls as UTF-8 writes them (CSI is U+009B).
      {"\xc2\x9b" "2J \xc2\x80\xc2\x9f", R"(\xc2\x9b2J \xc2\x80\xc2\x9f)"},
      // Letters stay, whatever the encoding: UTF-8, Latin-1 bytes, a lone
      // C2 or one before a letter, and a Windows path's backslashes.
      {"Pr\xc3\xbc" "f \xb5V \xc2\xa0 \xc2", "Pr\xc3\xbc" "f \xb5V \xc2\xa0 \xc2"},
      {R"(C:\Data\x1b)", R"(C:\Data\x1b)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
    // What is visible stays as it is.
    EXPECT_EQ(VisibleText(c.shown), c.shown);
  }
}

// What applying a log's content yields: the state, or the error and its
// line number.
struct Applied {
  // After an error this holds what the lines before the failing one had set, and the comparison
  // covers that as well. Its values are views into the content, which must outlive it.
  LogState state;
  std::string error;
  // Counted from 1, so 0 means that no line failed.
  std::size_t error_line = 0;
};

Applied LineByLine(std::string_view content, bool first_log, const LogState& start) {
  Applied applied{start, "", 0};
  LineSplitter lines(content);
  std::string_view line;
  // The number goes up only after the body, so in the handler it is still that of the failing
  // line. Empty lines come out of Next too and are counted.
  for (std::size_t number = 1; lines.Next(&line); ++number) {
    try {
      ApplyLineRule(line, first_log, &applied.state);
    } catch (const CollectError& error) {
      applied.error = error.what();
      applied.error_line = number;
      // Later lines must not touch the state, just as an exception out of ApplyLogLines ends the
      // whole log.
      break;
    }
  }
  return applied;
}

Applied WholeLog(std::string_view content, bool first_log, const LogState& start) {
  Applied applied{start, "", 0};
  std::size_t line = 0;
  try {
    ApplyLogLines(content, first_log, &applied.state, &line);
  } catch (const CollectError& error) {
    applied.error = error.what();
    // Taken over only on an error, so that what ApplyLogLines leaves in `line` after a normal end
    // plays no part in the comparison.
    applied.error_line = line;
  }
  return applied;
}

TEST(ApplyLogLinesTest, SameOutcomeAsLineByLine) {
  using namespace std::string_view_literals;
  // Contents where a shortcut over channel lines could go wrong: line ends
  // and NULs where a prefix, a number or a field was expected, contents
  // that stop inside them, numbers that only look plain.
  const std::string_view contents[] = {
      "Test Date: d\r\nTest Result Channel 0 Name: A\r\nTest Result Channel 0 Volts DC measured: 1\r\n"
      "Test Result Channel 1 Volts DC limits: 1 2\r\nTest Result Channel 1 Verdict: PASS\r\n",
      "Test Result Channel 2 Volts DC measured: 5",        // no line end at the end
      "Test Result Channel 2 Volts DC measured: ",
      "Test Result Channel 2 Volts DC measured:",
      "Test Result Channel 2 Volts DC\r\nmeasured: 5\r\n",
      "Test Result Channel 2 Na\nme: x\n",
      "Test Result Channel 2 Name: x\ry\rz",
      "Test Result Channel 2 Name: \0hidden"sv,
      "Test Result Channel 2\0 Name: x"sv,
      "Test Result Channel 2",
      "Test Result Channel 2 ",
      "Test Result Channel 2\r\n 3 Name: x",
      "Test Result Channel \r\n",
      "Test Result Channel",
      "Test Result Chan\nnel 1 Name: x",
      "Test Result Channel 000000007 Name: x\nTest Result Channel 0000000007 Name: y",
      "Test Result Channel 999999999 Name: x",
      "Test Result Channel 65535 Volts DC measured: 1\nTest Result Channel 65536 Name: x",
      "Test Result Channel +3 Name: x\nTest Result Channel $3 Volts DC measured: 2",
      "Test Result Channel -1 Name: x\nTest Result Channel 1 Name: y",
      "Test Result Channel 1x Name: x\nTest Date: later",
      "Test Result Channel 3\tName: x",
      "\n\r\nTest Date: a\r\rTest Date: b\n\nTest Result Channel 1 Volts DC measured: 3,4 \"V\"\r\n",
      "Test Result Channel 4 Volts DC measured: 1\r\nTest Result Channel 4 Volts DC measured: 2\r\n",
      "",
      "\0Test Date: x"sv,
  };
  LogState later;  // a later log's state: names already taken
  later.channel_names = {"A", "B"};
  for (const std::string_view content : contents) {
    for (const bool first_log : {true, false}) {
      SCOPED_TRACE(testing::Message() << "'" << content << "', first log " << first_log);
      // A first log starts with no names because it is the one that sets them. A later one starts
      // with A and B, which its name lines must leave alone.
      const LogState start = first_log ? LogState{} : later;
      const Applied expected = LineByLine(content, first_log, start);
      const Applied applied = WholeLog(content, first_log, start);
      EXPECT_EQ(applied.state.test_date, expected.state.test_date);
      EXPECT_EQ(applied.state.channel_names, expected.state.channel_names);
      EXPECT_EQ(applied.state.channel_values, expected.state.channel_values);
      EXPECT_EQ(applied.error, expected.error);
      EXPECT_EQ(applied.error_line, expected.error_line);
    }
  }
}

TEST(ApplyLogLinesTest, SameOutcomeWithEndsAtEveryOffset) {
  using namespace std::string_view_literals;
  // Channel lines whose fields end at every offset within two steps of the
  // line end search, each kind of end, and the content ending inside the
  // field or right after it.
  const std::string_view fields[] = {"Volts DC measured: "sv, "Name: "sv, "Verdict: "sv,
                                     "Volts DC measured"sv};
  const std::string_view ends[] = {"\r\n"sv, "\r"sv, "\n"sv, "\0"sv, "\t"sv};
  for (const std::string_view field : fields) {
    for (const std::string_view end : ends) {
      for (std::size_t length = 0; length < 36; ++length) {
        std::string content = "Test Date: 2024\r\nTest Result Channel 1";
        // Adds no, one or two zeros, making the channel 1, 10 or 100. This moves the field by up
        // to two bytes and makes the lists 2, 11 or 101 entries long.
        content.append(length % 3, '0');
        content += " ";
        content += field;
        // The text repeats the last digit of its own length, so length 12 gives twelve times '2',
        // and a value cut at the wrong place is easy to tell in the output.
        content += std::string(length, static_cast<char>('0' + length % 10));
        content += end;
        // The order matters, since the second round lengthens the same string: false has to come
        // first for the content to end right after `end`. In the second round, the added line must
        // have no effect behind a NUL, and behind a tab, which ends nothing, it becomes part of
        // the field's text.
        for (const bool more : {false, true}) {
          if (more) content += "Test Result Channel 2 Volts DC measured: 7\r\n";
          for (const bool first_log : {true, false}) {
            SCOPED_TRACE(testing::Message() << "'" << content << "', first log " << first_log);
            const Applied expected = LineByLine(content, first_log, LogState{});
            const Applied applied = WholeLog(content, first_log, LogState{});
            EXPECT_EQ(applied.state.test_date, expected.state.test_date);
            EXPECT_EQ(applied.state.channel_names, expected.state.channel_names);
            EXPECT_EQ(applied.state.channel_values, expected.state.channel_values);
          }
        }
      }
    }
  }
}

// Blanks and tabs are trimmed from both ends of the value but kept inside it, unlike the date and
// channel values in a LogState, which keep theirs. The first line with the key decides even when
// its value is empty. A missing key gives an empty text as well, so the result does not tell the
// two apart.
TEST(KeyedValueTest, FirstLineOfTheKeyBeforeTheChannels) {
  using namespace std::string_view_literals;
  const std::string_view key = "Station ID";
  struct Case {
    std::string_view content, expected;
  } cases[] = {
      {"Station\r\nStation ID: NEST-A\r\nTest Result Channel 0 Name: x\r\n", "NEST-A"},
      {"Station ID:NEST-B\n", "NEST-B"},
      {"Station ID: \t NEST A \t\rStation ID: later\r", "NEST A"},  // the first line counts
      {"Station ID:\r\nStation ID: later\r\n", ""},
      {"Station ID: A:B\r\n", "A:B"},
      // Only before the first channel line, whatever that line holds.
      {"Test Result Channel 0 Name: x\r\nStation ID: late\r\n", ""},
      {"Test Result Channel x\nStation ID: late\n", ""},
      {"Test Date: d\nStation ID: A\nTest Result Channel 0 Volts DC measured: 1\n", "A"},
      // The key exactly, at the start of its line, followed by ":".
      {"station id: a\nStation IDs: b\nStation ID : c\n Station ID: d\nStation ID", ""},
      {"Station ID\r: x\n", ""},
      {"Station ID: x\0y\n"sv, "x"},
      {"\0Station ID: x\n"sv, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyedValue(c.content, key), c.expected) << "'" << c.content << "'";
  }
  EXPECT_EQ(KeyedValue("Test Date: 2024-03-07\n", "Test Date"), "2024-03-07");
  // An empty key finds nothing, although the line does start with the ":" that would follow it.
  EXPECT_EQ(KeyedValue(": x\n", ""), "");
}

}  // namespace
}  // namespace collect
