#include "collect/result_table.h"

#include <algorithm>

namespace collect {
namespace {

void AppendQuoted(std::string_view text, std::string* row) {
  *row += '"';
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
    row->append(text.substr(0, quote + 1));
    *row += '"';
    text.remove_prefix(quote + 1);
  }
  row->append(text);
  *row += '"';
}

// True when `text` holds a comma, a quote or a line end. A plain loop: the
// values are a few bytes each, shorter than a call of memchr per byte.
bool NeedsQuotes(std::string_view text) {
  for (const char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendField(std::string_view text, std::string* row) {
  if (NeedsQuotes(text)) {
    AppendQuoted(text, row);
  } else {
    row->append(text);
  }
}

// True when `text` is a number as a spreadsheet reads one: a sign, digits
// with at most one decimal point or comma, and an exponent ("-1.5", "+5",
// "-2E-3", "-1,5").
bool IsNumber(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - from;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t mantissa = digits();
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return false;
  }
  return at == text.size();
}

// The field as it stands in a row (quotes included), guarded when its text
// would start a formula.
void AppendFormulaSafeField(std::string_view field, bool quoted, std::string* out) {
  const std::string_view text =
      quoted ? field.substr(1, field.size() >= 2 ? field.size() - 2 : 0) : field;
  const bool formula_start = !text.empty() && (text[0] == '=' || text[0] == '+' ||
                                               text[0] == '-' || text[0] == '@' ||
                                               text[0] == '\t' || text[0] == '\r');
  if (!formula_start || IsNumber(text)) {
    out->append(field);
  } else if (quoted) {
    *out += "\"'";
    out->append(field.substr(1));
  } else {
    // A bare field holds no quote; were there one, it would be doubled.
    *out += "\"'";
    for (const char c : field) {
      if (c == '"') *out += '"';
      *out += c;
    }
    *out += '"';
  }
}

}  // namespace

std::string HeaderRow(const std::vector<std::string>& channel_names) {
  std::string row = "\"Date\",\"CSN#\"";
  for (const std::string& name : channel_names) {
    row += ',';
    AppendQuoted(name, &row);
  }
  return row;
}

std::string DataRow(std::string_view test_date, std::string_view csn,
                    const std::vector<std::string>& channel_values) {
  const std::vector<std::string_view> values(channel_values.begin(), channel_values.end());
  std::string row;
  DataRow(test_date, csn, values, &row);
  return row;
}

void DataRow(std::string_view test_date, std::string_view csn,
             std::span<const std::string_view> channel_values, std::string* row) {
  std::size_t size = test_date.size() + csn.size() + 3;
  for (const std::string_view value : channel_values) size += value.size() + 1;
  row->clear();
  row->reserve(size);
  AppendField(test_date, row);
  *row += ',';
  AppendQuoted(csn, row);
  for (const std::string_view value : channel_values) {
    *row += ',';
    AppendField(value, row);
  }
}

std::size_t SplitRow(std::string_view row, std::vector<std::string>* fields) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (true) {
    if (fields->size() == count) fields->emplace_back();
    std::string& field = (*fields)[count++];
    field.clear();
    if (at < row.size() && row[at] == '"') {
      // Up to the quote that is not doubled.
      ++at;
      while (at < row.size()) {
        const std::size_t quote = row.find('"', at);
        if (quote == std::string_view::npos) {
          field.append(row.substr(at));
          at = row.size();
          break;
        }
        field.append(row.substr(at, quote - at));
        at = quote + 1;
        if (at < row.size() && row[at] == '"') {
          field += '"';
          ++at;
        } else {
          break;
        }
      }
      // A comma follows, or the row ends.
      at = std::min(row.find(',', at), row.size());
    } else {
      const std::size_t comma = std::min(row.find(',', at), row.size());
      field.append(row.substr(at, comma - at));
      at = comma;
    }
    if (at >= row.size()) break;
    ++at;  // the comma
  }
  return count;
}

void AppendFormulaSafeRow(std::string_view row, std::string* out) {
  std::size_t at = 0;
  while (true) {
    // The field runs to the comma after it; a quoted one's commas and
    // doubled quotes are its own.
    const std::size_t begin = at;
    const bool quoted = at < row.size() && row[at] == '"';
    if (quoted) {
      ++at;
      while (at < row.size()) {
        const std::size_t quote = row.find('"', at);
        if (quote == std::string_view::npos) {
          at = row.size();
          break;
        }
        at = quote + 1;
        if (at < row.size() && row[at] == '"') {
          ++at;
        } else {
          break;
        }
      }
    }
    const std::size_t end = std::min(row.find(',', at), row.size());
    AppendFormulaSafeField(row.substr(begin, end - begin), quoted, out);
    if (end >= row.size()) break;
    *out += ',';
    at = end + 1;
  }
}

}  // namespace collect
