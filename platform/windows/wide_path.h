// Paths for the wide-character calls of the Windows API. The listing, the
// reading of a log and the writing of the result file all reach a file
// through WidePath, so that what the listing finds, the others can open.
#ifndef LOGCOLLECTOR_PLATFORM_WINDOWS_WIDE_PATH_H_
#define LOGCOLLECTOR_PLATFORM_WINDOWS_WIDE_PATH_H_

#include <string>
#include <string_view>

namespace platform {

// `text` in the system's code page, as UTF-16: the conversion that the
// narrow calls make themselves.
std::wstring Widen(std::string_view text);

// `wide` in the code page, each character it cannot spell exactly as "?"
// (UTF-8 spells every character): a name as the folder listing gives it.
std::string Narrow(std::wstring_view wide);

// `path` (in the code page) as the wide calls take it: always absolute (a
// relative path from the current folder). A path that fits the system's
// length limit is otherwise as written; a longer one is given the "\\?\"
// prefix ("\\?\UNC\" for a share) under which the limit is 32767
// characters. A path that already carries such a prefix stays as written.
std::wstring WidePath(std::string_view path);

}  // namespace platform

#endif  // LOGCOLLECTOR_PLATFORM_WINDOWS_WIDE_PATH_H_
