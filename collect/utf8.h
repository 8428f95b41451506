// Reading UTF-8 where texts may or may not be UTF-8: names and log texts are
// bytes, and a byte run that is not well-formed UTF-8 is taken byte by byte.
#ifndef LOGCOLLECTOR_COLLECT_UTF8_H_
#define LOGCOLLECTOR_COLLECT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace collect {

// The length in bytes of the well-formed UTF-8 sequence at the front of
// `text` (no overlong form, no surrogate, nothing above U+10FFFF), or 0 when
// `text` is empty or does not begin with one.
std::size_t Utf8SequenceLength(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The character a byte stands for in a text that is not UTF-8: its
// Windows-1252 character. Test stations that do not write UTF-8 write that
// code page or Latin-1, which it extends by printable characters in
// 0x80-0x9F (the euro sign, the typographic quotes and dashes, the
// ellipsis) where Latin-1 has invisible controls; the five bytes 1252
// leaves free stay U+0081, U+008D, U+008F, U+0090 and U+009D, as Windows
// reads them. The workbook, the report and the displays all read such
// texts so, and show them alike on every system.
char32_t LegacyCharacter(unsigned char byte);

// Appends code point `c` (at most U+10FFFF) to `out` as UTF-8.
void AppendUtf8(char32_t c, std::string* out);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_UTF8_H_
