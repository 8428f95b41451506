// Locale collation over the Windows sort keys: LCMapStringA with
// LCMAP_SORTKEY orders texts exactly as CompareStringA does with the same
// flags, so a sort can compare precomputed keys.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Collator::Impl {
  LCID locale = LOCALE_USER_DEFAULT;
  mutable std::vector<char> key;
};

Collator::Collator() : impl_(std::make_unique<Impl>()) {}

Collator::Collator(const char* locale) : impl_(std::make_unique<Impl>()), locale_(locale) {
  if (*locale == '\0') {
    impl_->locale = LOCALE_INVARIANT;
    return;
  }
  // "de_DE" is "de-DE" to Windows.
  std::wstring name;
  for (const char* c = locale; *c != '\0'; ++c) name += (*c == '_') ? L'-' : wchar_t(*c);
  const LCID id = LocaleNameToLCID(name.c_str(), 0);
  if (id != 0) impl_->locale = id;
}

Collator::~Collator() = default;

void Collator::AppendSortKey(std::string_view text, std::string* key) const {
  const int length = static_cast<int>(text.size());
  std::vector<char>& buffer = impl_->key;
  if (length == 0) {
    key->push_back('\0');
    return;
  }
  int needed = LCMapStringA(impl_->locale, LCMAP_SORTKEY | NORM_IGNORECASE, text.data(), length,
                            nullptr, 0);
  buffer.resize(static_cast<std::size_t>(needed > 0 ? needed : 1));
  needed = LCMapStringA(impl_->locale, LCMAP_SORTKEY | NORM_IGNORECASE, text.data(), length,
                        reinterpret_cast<LPSTR>(buffer.data()), needed);
  if (needed <= 0) {
    key->push_back('\0');
    return;
  }
  // The key ends in its only zero byte.
  key->append(buffer.data(), static_cast<std::size_t>(needed));
}

}  // namespace platform
