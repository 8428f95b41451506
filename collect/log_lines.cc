#include "collect/log_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "collect/collect_error.h"

namespace collect {
namespace {

constexpr std::string_view kDatePrefix = "Test Date: ";
constexpr std::string_view kChannelPrefix = "Test Result Channel ";
constexpr std::string_view kVoltsPrefix = "Volts DC measured: ";
constexpr std::string_view kNamePrefix = "Name: ";

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Eight bytes of a text as one number, in the order a load from memory
// gives them: a prefix is then compared a word at a time, with one branch
// for the whole of it.
std::uint64_t Load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Marks, in the top bit of each of the eight bytes of `word`, the bytes
// below 14: the range that holds CR, LF and NUL (and tab, so a mark is
// only a candidate). The lowest mark is always right; a mark above it may
// be a 14 that the subtraction borrowed from.
std::uint64_t LowBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  return (word - 14 * kOnes) & ~word & (0x80 * kOnes);
}

#if defined(__SSE2__)
// The line ends among the 16 bytes at `bytes`, bit i for byte i.
unsigned LineEnds16(const char* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i ends = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
      _mm_cmpeq_epi8(chunk, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

// The position of the first CR, LF or NUL at or after `pos`, or `size`.
// Most of the work of reading a log: sixteen bytes at a time with SSE2
// (in every x86-64 processor), else eight at a time in plain integers,
// then the last few one by one. What follows a line's field is mostly
// under sixteen bytes, so one step finds its end, with no branch a byte.
std::size_t FindLineEnd(const char* data, std::size_t pos, std::size_t size) {
#if defined(__SSE2__)
  for (; size - pos >= 16; pos += 16) {
    if (const unsigned ends = LineEnds16(data + pos); ends != 0) {
      return pos + static_cast<std::size_t>(std::countr_zero(ends));
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; size - pos >= 8; pos += 8) {
      for (std::uint64_t marks = LowBytes(Load8(data + pos)); marks != 0; marks &= marks - 1) {
        const std::size_t at = pos + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
        if (IsLineEnd(data[at])) return at;
      }
    }
  }
  for (; pos < size; ++pos) {
    if (IsLineEnd(data[pos])) return pos;
  }
  return size;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Sets entry `index` of *list, which has room for it, to `text`.
template <typename Text>
void Store(std::vector<Text>* list, std::int32_t index, std::string_view text) {
  if (index < 0) {
    throw CollectError("List index out of bounds (" + std::to_string(index) +
                       ")");
  }
  (*list)[static_cast<std::size_t>(index)] = text;
}

// A channel's every line asks for room for it, and all but its first find
// it: the test is made in the caller's loop, the growing out of it.
// Channels mostly come in order, each one past the end: one entry added
// in place, where resize would take its general path.
template <typename Text>
[[gnu::noinline]] void Grow(std::vector<Text>* list, std::int32_t index) {
  if (static_cast<std::size_t>(index) == list->size()) {
    list->emplace_back();
  } else {
    list->resize(static_cast<std::size_t>(index) + 1);
  }
}

template <typename Text>
inline void GrowTo(std::vector<Text>* list, std::int32_t index) {
  if (index >= 0 && static_cast<std::size_t>(index) >= list->size()) {
    // A run's next log finds the room its values had in the log before.
    if (static_cast<std::size_t>(index) == list->size() && list->size() < list->capacity()) {
      list->emplace_back();
    } else {
      Grow(list, index);
    }
  }
}

// The channel number at the front of `rest` when it is written the way
// stations write it, in a few plain decimal digits followed by the blank:
// read in the same pass that finds the blank. Sets *length to the digits'
// count; empty for every other form, which ParseChannelNumber then reads.
std::optional<std::int32_t> PlainChannelNumber(std::string_view rest, std::size_t* length) {
  std::int32_t value = 0;
  std::size_t i = 0;
  for (; i < rest.size() && i < 9 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    value = value * 10 + (rest[i] - '0');
  }
  if (i == 0 || i >= rest.size() || rest[i] != ' ') return std::nullopt;
  *length = i;
  return value;
}

// The position past the line end at `end`: CR, LF or CR LF. At a NUL or
// the end of the content it stays, so that the next line finds none.
std::size_t PastLineEnd(std::string_view content, std::size_t end) {
  if (end < content.size() && content[end] == '\r') ++end;
  if (end < content.size() && content[end] == '\n') ++end;
  return end;
}

// True when `text` holds `prefix` at `at` (not beyond its end).
bool PrefixAt(std::string_view text, std::size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() &&
         std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

constexpr std::uint64_t Word(std::string_view text, std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(text[at + i]);
    word |= byte << (8 * (std::endian::native == std::endian::little ? i : 7 - i));
  }
  return word;
}

// True when the `prefix.size()` bytes at `bytes` (all readable) are
// `prefix`, of 16 to 24 bytes: three words, the last one overlapping.
template <const std::string_view& prefix>
bool HasLongPrefix(const char* bytes) {
  static_assert(prefix.size() >= 16 && prefix.size() <= 24);
  constexpr std::size_t kLast = prefix.size() - 8;
  return ((Load8(bytes) ^ Word(prefix, 0)) | (Load8(bytes + 8) ^ Word(prefix, 8)) |
          (Load8(bytes + kLast) ^ Word(prefix, kLast))) == 0;
}

// Applies the field of a channel line whose number is known, as
// ApplyLineRule does, in a log's whole content: the field begins at `field`
// and the line ends at the first line end after it, which is returned.
// ApplyLineRule keeps its own few lines for this step: called from both,
// this would no longer be inlined into the run's pass, which then lost
// 5 to 10 per cent; the tests and the fuzzer hold the two to one outcome.
std::size_t ApplyChannelField(std::string_view text, std::size_t field, std::int32_t channel,
                              bool first_log, LogState* state) {
  if (first_log) GrowTo(&state->channel_names, channel);
  GrowTo(&state->channel_values, channel);
  if (text.size() - field >= kVoltsPrefix.size() &&
      HasLongPrefix<kVoltsPrefix>(text.data() + field)) {
    const std::size_t value = field + kVoltsPrefix.size();
    const std::size_t end = FindLineEnd(text.data(), value, text.size());
    // A plain number is never negative: no check for Store to make.
    state->channel_values[static_cast<std::size_t>(channel)] = text.substr(value, end - value);
    return end;
  }
  if (first_log && PrefixAt(text, field, kNamePrefix)) {
    const std::size_t name = field + kNamePrefix.size();
    const std::size_t end = FindLineEnd(text.data(), name, text.size());
    Store(&state->channel_names, channel, text.substr(name, end - name));
    return end;
  }
  return FindLineEnd(text.data(), field, text.size());
}

}  // namespace

bool BeginsWith(std::string_view prefix, std::string_view text) {
  return prefix.size() <= text.size() &&
         std::memcmp(prefix.data(), text.data(), prefix.size()) == 0;
}

bool LineSplitter::Next(std::string_view* line) {
  const std::size_t size = content_.size();
  std::size_t pos = position_;
  if (pos >= size || content_[pos] == '\0') return false;
  const std::size_t end = FindLineEnd(content_.data(), pos, size);
  *line = content_.substr(pos, end - pos);
  position_ = PastLineEnd(content_, end);  // At a NUL the next call stops.
  return true;
}

std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  LineSplitter splitter(content);
  std::string_view line;
  while (splitter.Next(&line)) lines.push_back(line);
  return lines;
}

std::optional<std::int32_t> ParseChannelNumber(std::string_view text) {
  if (BeginsWith("0x", text) || BeginsWith("0X", text)) {
    return ParseHex(text.substr(2));
  }
  if (!text.empty() &&
      (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
    return ParseHex(text.substr(1));
  }
  return ParseDecimal(text);
}

void ApplyLineRule(std::string_view line, bool first_log, LogState* state) {
  // Nearly every line of a log is a channel's: it is asked about first.
  if (!BeginsWith(kChannelPrefix, line)) {
    if (BeginsWith(kDatePrefix, line)) state->test_date = line.substr(kDatePrefix.size());
    return;
  }

  const std::string_view rest = line.substr(kChannelPrefix.size());
  std::size_t space = 0;
  std::optional<std::int32_t> channel = PlainChannelNumber(rest, &space);
  if (!channel) {
    space = rest.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view number_text = rest.substr(0, space);
    channel = ParseChannelNumber(number_text);
    if (!channel) {
      throw CollectError("'" + std::string(number_text) + "' is not a valid integer value");
    }
  }
  if (*channel > kMaxChannelNumber) {
    throw CollectError("Channel number " + std::to_string(*channel) +
                       " is above the highest allowed, " +
                       std::to_string(kMaxChannelNumber));
  }
  const std::string_view field = rest.substr(space + 1);

  if (first_log) GrowTo(&state->channel_names, *channel);
  GrowTo(&state->channel_values, *channel);
  if (BeginsWith(kVoltsPrefix, field)) {
    Store(&state->channel_values, *channel, field.substr(kVoltsPrefix.size()));
  } else if (first_log && BeginsWith(kNamePrefix, field)) {
    Store(&state->channel_names, *channel, field.substr(kNamePrefix.size()));
  }
}

void ApplyLogLines(std::string_view content, bool first_log, LogState* state,
                   std::size_t* line_number) {
  std::size_t number = 0;
  for (std::size_t pos = 0; pos < content.size() && content[pos] != '\0';) {
    *line_number = ++number;
    std::size_t end;
    // A channel line with a plain number within the bound: none of the
    // bytes up to its field can end the line, so the search for the line's
    // end starts there.
    std::optional<std::int32_t> channel;
    std::size_t digits = 0;
    const std::size_t rest = pos + kChannelPrefix.size();
    if (content.size() - pos >= kChannelPrefix.size() &&
        HasLongPrefix<kChannelPrefix>(content.data() + pos)) {
      channel = PlainChannelNumber(content.substr(rest), &digits);
    }
    if (channel && *channel <= kMaxChannelNumber) {
      end = ApplyChannelField(content, rest + digits + 1, *channel, first_log, state);
    } else {
      end = FindLineEnd(content.data(), pos, content.size());
      ApplyLineRule(content.substr(pos, end - pos), first_log, state);
    }
    pos = PastLineEnd(content, end);
  }
}

std::string_view KeyedValue(std::string_view content, std::string_view key) {
  if (key.empty()) return {};
  LineSplitter lines(content);
  for (std::string_view line; lines.Next(&line);) {
    if (BeginsWith(kChannelPrefix, line)) break;
    if (line.size() <= key.size() || line[key.size()] != ':' || !BeginsWith(key, line)) continue;
    std::string_view value = line.substr(key.size() + 1);
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    value = value.substr(first);
    return value.substr(0, value.find_last_not_of(" \t") + 1);
  }
  return {};
}

}  // namespace collect
