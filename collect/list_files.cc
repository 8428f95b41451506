#include "collect/list_files.h"

#include <unordered_set>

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
  std::vector<std::string> pending;  // sub-folders still to search, a stack
  std::unordered_set<platform::FolderId, platform::FolderIdHash> searched;
  std::string sub_folder;
  platform::FolderSearch search;
  platform::FoundEntry entry;

  if (recurse) {
    platform::FolderId id;
    if (platform::GetFolderId(folder, &id)) searched.insert(id);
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
        if (recurse) pending.push_back(sub_folder + entry.name + syntax.separator);
      } else {
        result.push_back(prefix + sub_folder + entry.name);
      }
      if (progress) progress(result.size());
    }
    search.Close();

    // The next sub-folder that leads somewhere new.
    bool next_found = false;
    while (!pending.empty() && !next_found) {
      sub_folder = std::move(pending.back());
      pending.pop_back();
      platform::FolderId id;
      next_found = platform::GetFolderId(folder + sub_folder, &id) &&
                   searched.insert(id).second;
    }
    if (!next_found) return result;
  }
}

}  // namespace collect
