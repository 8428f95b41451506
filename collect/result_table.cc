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

void AppendField(std::string_view text, std::string* row) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    row->append(text);
  } else {
    AppendQuoted(text, row);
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
