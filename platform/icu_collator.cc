// Locale collation over ICU.
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Collator::Impl {
  UCollator* collator = nullptr;
  // Working buffers, kept to spare an allocation per name.
  mutable std::vector<UChar> utf16;
  mutable std::vector<uint8_t> key;

  ~Impl() {
    if (collator != nullptr) ucol_close(collator);
  }
};

std::string CollationLocaleFor(const char* lc_all, const char* lc_collate,
                               const char* lang) {
  std::string_view chosen;
  for (const char* value : {lc_all, lc_collate, lang}) {
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  // "de_DE.UTF-8@euro" names the language and country before the dot.
  chosen = chosen.substr(0, chosen.find_first_of(".@"));
  // ICU reads C and POSIX as en_US_POSIX, which orders by code point and
  // keeps case apart; a user who set no language gets the root order.
  if (chosen.empty() || chosen == "C" || chosen == "POSIX") return "";
  return std::string(chosen);
}

Collator::Collator()
    : Collator(CollationLocaleFor(std::getenv("LC_ALL"),
                                  std::getenv("LC_COLLATE"),
                                  std::getenv("LANG"))
                   .c_str()) {}

Collator::Collator(const char* locale)
    : impl_(std::make_unique<Impl>()), locale_(locale) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->collator = ucol_open(locale, &status);
  if (U_FAILURE(status)) {
    // An unknown locale: the root order still sorts sensibly.
    status = U_ZERO_ERROR;
    locale_.clear();
    impl_->collator = ucol_open("", &status);
  }
  // Secondary strength: letter case is a tertiary difference, so it is
  // ignored. Punctuation stays significant ("." must not vanish, or
  // Log10.txt would sort before Log1.txt): most locales keep it so, but
  // some (Thai) ignore it unless told.
  ucol_setStrength(impl_->collator, UCOL_SECONDARY);
  status = U_ZERO_ERROR;
  ucol_setAttribute(impl_->collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
}

Collator::~Collator() = default;

void Collator::AppendSortKey(std::string_view text, std::string* key) const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  std::vector<UChar>& utf16 = impl_->utf16;
  utf16.resize(text.size() + 1);
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) length = 0;  // Cannot happen: the buffer fits.

  std::vector<uint8_t>& buffer = impl_->key;
  if (buffer.size() < 64) buffer.resize(64);
  int32_t needed =
      ucol_getSortKey(impl_->collator, utf16.data(), length, buffer.data(),
                      static_cast<int32_t>(buffer.size()));
  if (needed > static_cast<int32_t>(buffer.size())) {
    buffer.resize(static_cast<std::size_t>(needed));
    needed = ucol_getSortKey(impl_->collator, utf16.data(), length,
                             buffer.data(), needed);
  }
  // The key's length includes its terminating zero byte.
  key->append(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::size_t>(needed));
}

}  // namespace platform
