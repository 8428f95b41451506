#include "collect/result_table.h"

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
  std::size_t size = test_date.size() + csn.size() + 3;
  for (const std::string& value : channel_values) size += value.size() + 1;
  std::string row;
  row.reserve(size);
  AppendField(test_date, &row);
  row += ',';
  AppendQuoted(csn, &row);
  for (const std::string& value : channel_values) {
    row += ',';
    AppendField(value, &row);
  }
  return row;
}

}  // namespace collect
