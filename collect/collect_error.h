// The error that ends a collection run.
#ifndef LOGCOLLECTOR_COLLECT_COLLECT_ERROR_H_
#define LOGCOLLECTOR_COLLECT_COLLECT_ERROR_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace collect {

// A failure of a run: what() is the message as the program states it
// ("Cannot open file logs/a.txt"). When the failure comes from a line of a
// log, the error also tells which log and which line (counted from 1).
class CollectError : public std::runtime_error {
 public:
  explicit CollectError(const std::string& message)
      : std::runtime_error(message) {}

  void SetLocation(std::string log_path, std::size_t line_number) {
    log_path_ = std::move(log_path);
    line_number_ = line_number;
  }
  bool has_location() const { return line_number_ != 0; }
  const std::string& log_path() const { return log_path_; }
  std::size_t line_number() const { return line_number_; }

 private:
  std::string log_path_;
  std::size_t line_number_ = 0;
};

// The message as the user is shown it: a "." is added when the message is
// not empty and its last byte sorts after "." (a letter or a digit does, a
// closing parenthesis does not).
std::string MessageAsShown(std::string_view message);

// `text` as a message may show it: each control character (the C0 codes
// with tab, DEL, and U+0080 to U+009F as UTF-8 writes them) as "\x" and
// its two hex digits per byte ("\x1b", "\xc2\x9b"). A log or limits file
// can then neither clear nor retitle the terminal a message goes to, and a
// NUL no longer cuts the message short. Every other byte stays as it is,
// so that a text already made visible is left unchanged.
std::string VisibleText(std::string_view text);

}  // namespace collect

#endif  // LOGCOLLECTOR_COLLECT_COLLECT_ERROR_H_
