// How a system writes paths, as far as splitting a log pattern and joining
// folder names need to know.
#ifndef LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_
#define LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_

#include <string_view>

namespace collect {

struct PathSyntax {
  // Put between a folder and what follows it when the folder does not
  // already end in one of the delimiters.
  char separator;
  // The characters after which a file name begins: the last of them in a
  // pattern ends its folder part.
  std::string_view delimiters;

  bool EndsInDelimiter(std::string_view text) const {
    return !text.empty() && delimiters.find(text.back()) != std::string_view::npos;
  }
};

inline constexpr PathSyntax kPosixPaths{'/', "/"};
// Windows: a drive letter's colon ends a folder too ("C:Log*.txt").
inline constexpr PathSyntax kWindowsPaths{'\\', "\\:"};

#ifdef _WIN32
inline constexpr PathSyntax kNativePaths = kWindowsPaths;
#else
inline constexpr PathSyntax kNativePaths = kPosixPaths;
#endif

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_PATH_SYNTAX_H_
