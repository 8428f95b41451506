// The order in which a run reads its logs.
#ifndef LOGCOLLECTOR_COLLECT_SORT_NAMES_H_
#define LOGCOLLECTOR_COLLECT_SORT_NAMES_H_

#include <functional>
#include <string>
#include <vector>

#include "collect/text_list.h"
#include "platform/platform.h"

namespace collect {

// Sorts file names as a person would read a listing: by `collator` (the
// user's locale, case ignored), digits one by one (Log10 before Log9), and
// a hyphen or an apostrophe weighing less than anything else, so that
// co-op sorts right next to coop. Names that still compare equal are
// ordered by their bytes. No name is dropped; names that are not valid
// UTF-8 sort too.
//
// `still_sorting`, when given, is called now and then (every few thousand
// names) while the sort works, so that a caller may keep a window painted
// through a long sort; what it throws leaves *names unchanged.
void SortLogNames(std::vector<std::string>* names,
                  const platform::Collator& collator,
                  const std::function<void()>& still_sorting = {});
// The same order, for names kept end to end: returns them sorted.
TextList SortLogNames(const TextList& names, const platform::Collator& collator,
                      const std::function<void()>& still_sorting = {});

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_SORT_NAMES_H_
