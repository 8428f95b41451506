#include "collect/sort_names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace collect {
namespace {

bool IsMinorMark(char c) { return c == '-' || c == '\''; }

// Where a name's sort keys stand in the buffer of all keys: first the key
// of the name without hyphens and apostrophes, then, only when the name has
// any, the key of the whole name (otherwise the two are the same). A name
// sorts by its first key, then its second, then its bytes. Keys end in
// their only zero byte, so comparing two of them bytewise never runs past
// the end of either.
struct KeyedName {
  std::uint64_t offset;     // of the first key in the buffer
  std::uint32_t length;     // of the first key
  std::uint32_t second;     // length of the second key, 0 when the same
  std::uint32_t index;      // of the name in the list
};

int CompareKeys(std::string_view a, std::string_view b) {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (order != 0) return order;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The positions of `names` (a list whose [i] gives a name's bytes) in
// sorted order.
template <typename Names>
std::vector<std::uint32_t> Order(const Names& names, const platform::Collator& collator,
                                 const std::function<void()>& still_sorting) {
  // Building the keys takes most of the sort's time.
  constexpr std::uint32_t kNamesBetweenCalls = 4096;
  // All keys end to end in one buffer: a million names cost their keys'
  // bytes and 24 bytes each, where a string per key would cost its own
  // allocation and header besides.
  std::string keys;
  std::vector<KeyedName> keyed;
  keyed.reserve(names.size());
  std::string stripped;
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    KeyedName entry{keys.size(), 0, 0, i};
    if (std::none_of(name.begin(), name.end(), IsMinorMark)) {
      collator.AppendSortKey(name, &keys);
    } else {
      stripped.clear();
      for (char c : name) {
        if (!IsMinorMark(c)) stripped += c;
      }
      collator.AppendSortKey(stripped, &keys);
      const std::size_t whole = keys.size();
      collator.AppendSortKey(name, &keys);
      entry.second = static_cast<std::uint32_t>(keys.size() - whole);
    }
    entry.length = static_cast<std::uint32_t>(
        keys.size() - entry.offset - entry.second);
    keyed.push_back(entry);
    if (still_sorting && (i + 1) % kNamesBetweenCalls == 0) still_sorting();
  }
  const std::string_view all(keys);
  const auto first = [&](const KeyedName& e) { return all.substr(e.offset, e.length); };
  const auto second = [&](const KeyedName& e) {
    return e.second == 0 ? first(e) : all.substr(e.offset + e.length, e.second);
  };
  std::sort(keyed.begin(), keyed.end(), [&](const KeyedName& a, const KeyedName& b) {
    if (const int order = CompareKeys(first(a), first(b)); order != 0) return order < 0;
    if (const int order = CompareKeys(second(a), second(b)); order != 0) return order < 0;
    return std::string_view(names[a.index]) < std::string_view(names[b.index]);
  });
  std::string().swap(keys);

  std::vector<std::uint32_t> order;
  order.reserve(keyed.size());
  for (const KeyedName& entry : keyed) order.push_back(entry.index);
  return order;
}

}  // namespace

void SortLogNames(std::vector<std::string>* names,
                  const platform::Collator& collator,
                  const std::function<void()>& still_sorting) {
  if (names->size() < 2) return;
  const std::vector<std::uint32_t> order = Order(*names, collator, still_sorting);
  std::vector<std::string> sorted;
  sorted.reserve(names->size());
  for (std::uint32_t index : order) {
    sorted.push_back(std::move((*names)[index]));
  }
  *names = std::move(sorted);
}

TextList SortLogNames(const TextList& names, const platform::Collator& collator,
                      const std::function<void()>& still_sorting) {
  TextList sorted;
  if (names.size() < 2) {
    sorted = names;
    return sorted;
  }
  for (std::uint32_t index : Order(names, collator, still_sorting)) {
    sorted.push_back(names[index]);
  }
  return sorted;
}

}  // namespace collect
