#include "collect/text_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace collect {
namespace {

TEST(TextListTest, KeepsEveryTextWholeAcrossBlocks) {
  const struct Case {
    const char* what;
    std::vector<std::string> texts;
  } cases[] = {
      {"none", {}},
      {"empty texts among others", {"", "a", "", "", "bc"}},
      {"many short texts, over many blocks",
       [] {
         std::vector<std::string> texts;
         for (int i = 0; i < 60000; ++i) texts.push_back("row " + std::to_string(i));
         return texts;
       }()},
      {"lengths on either side of one, two and three length bytes",
       {std::string(127, 'a'), std::string(128, 'b'), std::string(16383, 'c'),
        std::string(16384, 'd'), std::string(2097151, 'e'), std::string(2097152, 'f')}},
      {"texts larger than a block, between small ones",
       {"small", std::string(3 << 20, 'x'), "after", std::string(5000, 'y'), "end"}},
  };
  for (const Case& c : cases) {
    TextList list;
    for (const std::string& text : c.texts) list.push_back(text);
    EXPECT_EQ(list.size(), c.texts.size()) << c.what;
    EXPECT_TRUE(list == c.texts) << c.what;
    EXPECT_EQ(static_cast<std::vector<std::string>>(list), c.texts) << c.what;
    if (!c.texts.empty()) {
      EXPECT_EQ(list.back(), c.texts.back()) << c.what;
    }

    // Copies are deep, and a move keeps the texts where they are.
    TextList copy = list;
    TextList moved = std::move(list);
    EXPECT_TRUE(copy == c.texts) << c.what;
    EXPECT_TRUE(moved == c.texts) << c.what;
    EXPECT_TRUE(TextList(c.texts) == c.texts) << c.what;
    // A list moved from is empty and takes texts again.
    EXPECT_TRUE(list.empty()) << c.what;
    list.push_back("again");
    EXPECT_TRUE(list == std::vector<std::string>{"again"}) << c.what;
  }
}

// Views of a list's texts stay good as long as its storage is held: for
// the texts it had when the storage was taken and for those added after,
// over several blocks, once the list itself and the list it was moved to
// are gone.
TEST(TextListTest, StorageKeepsTheTextsInPlace) {
  std::vector<std::string_view> views;
  std::shared_ptr<const void> storage;
  std::vector<std::string> expected;
  {
    TextList list;
    list.push_back("first");
    storage = list.Storage();
    for (int i = 0; i < 20000; ++i) list.push_back("row " + std::to_string(i));
    list.push_back(std::string(3 << 20, 'x'));  // a block of its own
    views.assign(list.begin(), list.end());
    expected = list;
    TextList moved = std::move(list);
    moved.push_back("after the move");
    views.push_back(moved.back());
    expected.push_back("after the move");
  }
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), expected);
}

// The blocks under a list: at least the size asked for, huge ones (where
// the system has them) whole huge pages on their boundary, every byte
// writable, a move leaving the source empty.
TEST(TextListTest, LargeBlocks) {
  constexpr std::size_t kHuge = platform::kLargeBlockSize;
  for (const std::size_t size : {std::size_t{2}, kHuge - 1, kHuge, kHuge + 1, 5 * kHuge / 2}) {
    platform::LargeBlock block(size);
    ASSERT_NE(block.data(), nullptr) << size;
    EXPECT_GE(block.size(), size);
#ifndef _WIN32  // Windows gives plain memory
    if (size >= kHuge) {
      EXPECT_EQ(block.size() % kHuge, 0u) << size;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % kHuge, 0u) << size;
    }
#endif
    block.data()[0] = 'a';
    block.data()[block.size() - 1] = 'z';
    platform::LargeBlock moved = std::move(block);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(moved.data()[0], 'a');
    EXPECT_EQ(moved.data()[moved.size() - 1], 'z');
  }
}

TEST(TextListTest, EqualityNeedsTheSameTextsInTheSameOrder) {
  TextList list;
  for (const char* text : {"a", "b"}) list.push_back(text);
  EXPECT_TRUE(list == (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(list == (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(list == (std::vector<std::string>{"a"}));
  EXPECT_FALSE(list == (std::vector<std::string>{"a", "b", ""}));
}

}  // namespace
}  // namespace collect
