#include "collect/sort_names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace collect {
namespace {

bool IsMinorMark(char c) { return c == '-' || c == '\''; }

// One string whose bytewise order is the order of the names: the collation
// key of the name without hyphens and apostrophes, then that of the whole
// name, then the name's bytes. Collation keys end in their only zero byte,
// so each part is compared only when the parts before it are equal.
std::string CompositeKey(const std::string& name,
                         const platform::Collator& collator,
                         std::string* stripped) {
  std::string key;
  if (std::none_of(name.begin(), name.end(), IsMinorMark)) {
    collator.AppendSortKey(name, &key);
    key += key;  // The whole name's key is the same.
  } else {
    stripped->clear();
    for (char c : name) {
      if (!IsMinorMark(c)) *stripped += c;
    }
    collator.AppendSortKey(*stripped, &key);
    collator.AppendSortKey(name, &key);
  }
  key += name;
  return key;
}

}  // namespace

void SortLogNames(std::vector<std::string>* names,
                  const platform::Collator& collator) {
  if (names->size() < 2) return;
  std::vector<std::pair<std::string, std::uint32_t>> keyed;
  keyed.reserve(names->size());
  std::string stripped;
  for (std::uint32_t i = 0; i < names->size(); ++i) {
    keyed.emplace_back(CompositeKey((*names)[i], collator, &stripped), i);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  sorted.reserve(names->size());
  for (auto& [key, index] : keyed) sorted.push_back(std::move((*names)[index]));
  *names = std::move(sorted);
}

}  // namespace collect
