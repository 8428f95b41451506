/*
 * Checks the order that SortLogNames gives to log names under several locales, and the choice of a
 * collation locale from three environment values. Where the whole order is fixed, a test hands the
 * finished list to ExpectSortsTo, which shuffles it and demands it back from both forms of the
 * sort. Where names may tie, a test sorts once and checks the positions that are certain. The
 * tests that need ICU's locale names or its byte-level rules are compiled outside Windows only.
 */
#include "collect/sort_names.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unicode/ucol.h>
#endif

namespace collect {
namespace {

using Names = std::vector<std::string>;

// Sorting any shuffle of `expected` gives `expected`, as strings and as
// names kept end to end.
void ExpectSortsTo(const Names& expected, const platform::Collator& collator) {
  Names names = expected;
  // The fixed seed repeats the same shuffles on each run, so a failure can be reproduced.
  std::mt19937 random(42);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    // The copying form goes first: the in-place sort below changes `names`, and after it this form
    // would be given input already in order.
    const TextList sorted = SortLogNames(TextList(names), collator);
    EXPECT_TRUE(sorted == expected) << "locale '" << collator.locale() << "'";
    SortLogNames(&names, collator);
    EXPECT_EQ(names, expected) << "locale '" << collator.locale() << "'";
  }
}

const char* const kLocales[] = {"", "en_US", "de_DE", "fr_FR"};

TEST(SortLogNamesTest, DigitsOneByOneAndCaseIgnored) {
  for (const char* locale : kLocales) {
    const platform::Collator collator(locale);
    // "Log10" comes before "Log9" because '1' is below '9' at the first digit that differs; an
    // order by numeric value would put 9 first.
    ExpectSortsTo({"ContTestLog1.txt", "ContTestLog10.txt", "ContTestLog9.txt"}, collator);
    ExpectSortsTo({"ContTestLogA.txt", "contTestLogB.txt", "ContTestLogC.txt"}, collator);
    ExpectSortsTo({"a.txt", "B.txt", "c.txt", "D.txt"}, collator);
  }
}

TEST(SortLogNamesTest, HyphenAndApostropheWeighLeast) {
  for (const char* locale : kLocales) {
    const platform::Collator collator(locale);
    Names names = {"coz", "co-op", "coop", "coo", "co'op", "cop"};
    SortLogNames(&names, collator);
    EXPECT_EQ(names.front(), "coo") << locale;
    EXPECT_EQ(names[4], "cop") << locale;
    EXPECT_EQ(names.back(), "coz") << locale;
    EXPECT_EQ(Names(names.begin() + 1, names.begin() + 4).size(), 3u);
    // Places 1 to 3 hold "coop", "co-op" and "co'op" in whatever order the locale gives them, so
    // each is compared with its punctuation removed.
    for (int i = 1; i <= 3; ++i) {
      std::string without = names[i];
      std::erase_if(without, [](char c) { return c == '-' || c == '\''; });
      EXPECT_EQ(without, "coop") << locale << ": " << names[i];
    }
  }
}

// Locale names, byte order of odd names and the environment are the ICU
// side's.
#ifndef _WIN32
TEST(SortLogNamesTest, EveryIcuLocaleKeepsDigitsAndHyphensInPlace) {
  const int32_t count = ucol_countAvailable();
  // Guards against an ICU with hardly any locale data, where the loop would pass after checking
  // next to nothing.
  ASSERT_GT(count, 100);
  for (int32_t i = 0; i < count; ++i) {
    const platform::Collator collator(ucol_getAvailable(i));
    ExpectSortsTo({"ContTestLog1.txt", "ContTestLog10.txt", "ContTestLog9.txt"}, collator);
    Names names = {"coz", "co-op", "coop", "coo"};
    SortLogNames(&names, collator);
    EXPECT_EQ(names.front(), "coo") << collator.locale();
    EXPECT_EQ(names.back(), "coz") << collator.locale();
  }
}

TEST(SortLogNamesTest, LocaleOrdersLetters) {
  // German puts Ä with A; Swedish puts it after Z.
  ExpectSortsTo({"Log-Apfel", "Log-Äpfel", "Log-Bahn", "Log-Zug"}, platform::Collator("de_DE"));
  ExpectSortsTo({"Log-Apfel", "Log-Bahn", "Log-Zug", "Log-Äpfel"}, platform::Collator("sv_SE"));
}

TEST(SortLogNamesTest, EqualNamesAndBadUtf8AreKept) {
  const platform::Collator collator("");
  // Names equal but for case come out in byte order; invalid UTF-8 sorts
  // as U+FFFD and is never dropped.
  Names names = {"log\xFF.txt", "LOG.txt", "log.txt", "Log.txt", "log\xFE.txt", "log.txt"};
  SortLogNames(&names, collator);
  // Both copies of "log.txt" survive. The two invalid bytes compare alike as U+FFFD, so their own
  // values decide: FE before FF.
  EXPECT_EQ(names, (Names{"LOG.txt", "Log.txt", "log.txt", "log.txt", "log\xFE.txt",
                          "log\xFF.txt"}));
  Names one = {"only"};
  SortLogNames(&one, collator);
  EXPECT_EQ(one, Names{"only"});
  Names none;
  SortLogNames(&none, collator);
  EXPECT_TRUE(none.empty());
}

TEST(CollationLocaleTest, FromEnvironment) {
  struct Case {
    const char *lc_all, *lc_collate, *lang;
    std::string expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "C", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, "C.UTF-8", ""},
      {"", "", "de_DE.UTF-8", "de_DE"},
      {nullptr, "sv_SE.UTF-8", "de_DE.UTF-8", "sv_SE"},
      {"C", "sv_SE.UTF-8", "de_DE.UTF-8", ""},
      {nullptr, nullptr, "de_DE@euro", "de_DE"},
  };
  // The first value that is neither null nor empty decides, in the order of the three arguments,
  // even when it is "C": the seventh case gives "" and never reaches sv_SE. An encoding after '.'
  // or a modifier after '@' is cut off.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CollationLocaleFor(c.lc_all, c.lc_collate, c.lang), c.expected)
        << (c.lang ? c.lang : "(unset)");
  }
}
#endif

TEST(CollatorTest, RootIgnoresCaseWhereIcuPosixWouldNot) {
  // ICU's own reading of LANG=C is en_US_POSIX: byte order, B before a.
  for (const char* locale : {"", "en_US"}) {
    const platform::Collator collator(locale);
    Names names = {"b", "B", "a", "A"};
    SortLogNames(&names, collator);
    // Letters group first and capitals win the tie within a group; plain byte order would give A,
    // B, a, b.
    EXPECT_EQ(names, (Names{"A", "a", "B", "b"})) << locale;
  }
}

}  // namespace
}  // namespace collect
