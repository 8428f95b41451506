// Listing the entries of a folder whose names match a mask.
#ifndef LOGCOLLECTOR_COLLECT_LIST_FILES_H_
#define LOGCOLLECTOR_COLLECT_LIST_FILES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collect/path_syntax.h"

namespace collect {

// Options of ListFiles, one bit each, combined with |.
using TListFilesOptions = std::uint8_t;
// Search every listed folder in turn (depth first, the folder found last
// first).
inline constexpr TListFilesOptions lfoRecurse = 1;
// Leave folders out of the result (they are still searched under
// lfoRecurse).
inline constexpr TListFilesOptions lfoNoDirectories = 2;
// Entries relative to the folder listed, instead of beginning with it.
inline constexpr TListFilesOptions lfoRelativeNames = 4;
// Skip every entry whose name begins with "."; without it only "." and ".."
// are skipped.
inline constexpr TListFilesOptions lfoSkipDotNames = 8;

// Told the number of entries a listing has taken so far, after every entry
// the folder search yields, so that a caller may show life while a slow
// folder lists. Cheap calls only: it runs once per entry.
using ListingProgress = std::function<void(std::size_t entries_found)>;

// Lists the entries of `folder` (empty: the current folder) whose names
// match `mask` (empty: every name; see platform::MatchesMask) and that
// carry all of `required_attrs` and none of `excluded_attrs` (platform::
// kAttr* bits; 0 and 0 take every entry). Folders are listed with a final
// separator. The result is in the order of the folder search, unsorted.
//
// One mask serves files and folders: under lfoRecurse a sub-folder is
// searched only when it passes the same tests as an entry. A folder that
// cannot be searched contributes nothing, and no error is raised. A link
// to a folder is searched like the folder, also when that folder is
// reached by another way too, but never a link that leads back into one of
// its own ancestors, so the walk always ends. `progress`, when given, hears of every entry taken. Throws
// std::bad_alloc, and whatever `progress` throws.
std::vector<std::string> ListFiles(std::string folder, std::string mask,
                                   TListFilesOptions options,
                                   std::uint32_t required_attrs,
                                   std::uint32_t excluded_attrs,
                                   const PathSyntax& syntax = kNativePaths,
                                   const ListingProgress& progress = {});

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_LIST_FILES_H_
