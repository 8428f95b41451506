#include "collect/list_files.h"

#include <utility>

#include "platform/platform.h"

namespace collect {

std::vector<std::string> ListFiles(std::string folder, std::string mask,
                                   TListFilesOptions options,
                                   std::uint32_t required_attrs,
                                   std::uint32_t excluded_attrs,
                                   const PathSyntax& syntax,
                                   const ListingProgress& progress) {
  if (!folder.empty() && !syntax.EndsInDelimiter(folder)) {
    folder += syntax.separator;
  }
  if (mask.empty()) mask = "*.*";
  const std::string prefix = (options & lfoRelativeNames) ? "" : folder;
  const bool recurse = (options & lfoRecurse) != 0;

  std::vector<std::string> result;
  // Under lfoRecurse, the folders searched so far form a tree: each knows
  // its identity and its parent's place. A sub-folder that is one of its
  // own ancestors (reached through a link) is not searched, or the walk
  // would never end; a folder reached again by another way is.
  struct Searched {
    platform::FolderId id;
    std::size_t parent;
  };
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Searched> searched;
  struct Pending {
    std::string sub_folder;
    std::size_t parent;
  };
  std::vector<Pending> pending;  // sub-folders still to search, a stack
  std::size_t current = kNone;   // the folder being searched, in `searched`
  std::string sub_folder;
  platform::FolderSearch search;
  platform::FoundEntry entry;

  if (recurse) {
    platform::FolderId id;
    if (platform::GetFolderId(folder, &id)) {
      searched.push_back({id, kNone});
      current = 0;
    }
  }
  for (;;) {
    for (bool found = search.First(folder + sub_folder + mask, &entry); found;
         found = search.Next(&entry)) {
      if ((entry.attributes & required_attrs) != required_attrs) continue;
      if ((entry.attributes & excluded_attrs) != 0) continue;
      if (entry.name.front() == '.' &&
          ((options & lfoSkipDotNames) || entry.name == "." ||
           entry.name == "..")) {
        continue;
      }
      if (entry.attributes & platform::kAttrDirectory) {
        if (!(options & lfoNoDirectories)) {
          result.push_back(prefix + sub_folder + entry.name + syntax.separator);
        }
        if (recurse) {
          pending.push_back({sub_folder + entry.name + syntax.separator, current});
        }
      } else {
        result.push_back(prefix + sub_folder + entry.name);
      }
      if (progress) progress(result.size());
    }
    search.Close();

    // The next sub-folder that does not lead back into its own ancestors.
    const auto is_ancestor = [&](std::size_t place, const platform::FolderId& id) {
      for (; place != kNone; place = searched[place].parent) {
        if (searched[place].id == id) return true;
      }
      return false;
    };
    bool next_found = false;
    while (!pending.empty() && !next_found) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      platform::FolderId id;
      if (!platform::GetFolderId(folder + next.sub_folder, &id) ||
          is_ancestor(next.parent, id)) {
        continue;
      }
      searched.push_back({id, next.parent});
      current = searched.size() - 1;
      sub_folder = std::move(next.sub_folder);
      next_found = true;
    }
    if (!next_found) return result;
  }
}

}  // namespace collect
