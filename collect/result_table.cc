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
  std::string row;
  DataRow(test_date, csn, channel_values, &row);
  return row;
}

void DataRow(std::string_view test_date, std::string_view csn,
             const std::vector<std::string>& channel_values, std::string* row) {
  std::size_t size = test_date.size() + csn.size() + 3;
  for (const std::string& value : channel_values) size += value.size() + 1;
  row->clear();
  row->reserve(size);
  AppendField(test_date, row);
  *row += ',';
  AppendQuoted(csn, row);
  for (const std::string& value : channel_values) {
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

}  // namespace collect
