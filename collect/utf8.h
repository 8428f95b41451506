// Reading UTF-8 where texts may or may not be UTF-8: names and log texts are
// bytes, and a byte run that is not well-formed UTF-8 is taken byte by byte.
#ifndef LOGCOLLECTOR_COLLECT_UTF8_H_
#define LOGCOLLECTOR_COLLECT_UTF8_H_

#include <cstddef>
#include <string_view>

namespace collect {

// The length in bytes of the well-formed UTF-8 sequence at the front of
// `text` (no overlong form, no surrogate, nothing above U+10FFFF), or 0 when
// `text` is empty or does not begin with one.
std::size_t Utf8SequenceLength(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_UTF8_H_
