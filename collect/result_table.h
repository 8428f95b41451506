// The rows of the result table: comma-separated fields, one row a line.
#ifndef LOGCOLLECTOR_COLLECT_RESULT_TABLE_H_
#define LOGCOLLECTOR_COLLECT_RESULT_TABLE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace collect {

// "Date","CSN#" and then each channel name between double quotes. A double
// quote inside a name is doubled, so that any name stays one field.
std::string HeaderRow(const std::vector<std::string>& channel_names);

// The test date, the CSN between double quotes, then each channel value.
// The date and the values are written bare unless they hold a comma, a
// double quote, CR or LF: then they are quoted too, inner quotes doubled.
// Rows of well-formed logs thus read exactly as the station's texts.
std::string DataRow(std::string_view test_date, std::string_view csn,
                    const std::vector<std::string>& channel_values);
// The same row in place of *row's text, in its buffer, from the values as
// views (into the log's content, as the line rules leave them): a run
// makes a row a log and need not allocate one each time, nor copy a value
// but into the row.
void DataRow(std::string_view test_date, std::string_view csn,
             std::span<const std::string_view> channel_values, std::string* row);

// Splits a row made by HeaderRow or DataRow into its fields as they were
// before quoting (a field begins with a double quote only when it was
// quoted) and returns their number: they are the first that many strings
// of *fields, which grows as needed. Further strings are left there, so
// that a loop over many rows reuses them.
std::size_t SplitRow(std::string_view row, std::vector<std::string>* fields);

// Appends to *out the row made by HeaderRow or DataRow as a spreadsheet
// may open it without running anything: each text field that begins with
// "=", "+", "-", "@", tab or CR (the start of a formula to a spreadsheet,
// quoted or not) is put in quotes with a "'" before its text. Numbers such
// as "-1.5", "+5" or "-2E-3", and every other field, stay as they are.
// What is appended is at most three times the row's size and 3 bytes more.
void AppendFormulaSafeRow(std::string_view row, std::string* out);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_RESULT_TABLE_H_
