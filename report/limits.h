// Test limits: per channel the lowest and highest value a unit
// may show, read from a small CSV file the user keeps beside the logs.
#ifndef LOGCOLLECTOR_REPORT_LIMITS_H_
#define LOGCOLLECTOR_REPORT_LIMITS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// One channel's limits; either may be missing for a one-sided limit.
struct ChannelLimits {
  std::string channel;  // the channel's header name, exactly
  std::optional<double> low, high, nominal;
  std::size_t line = 0;  // of the limits file, counted from 1
  // The limits as the file writes them ("5.0145"), "" for none or for
  // limits made otherwise: the page shows these, never a rounded value.
  std::string low_text, high_text;
};

struct SpecLimits {
  std::string file;  // the file's name as given, for messages and the page
  std::vector<ChannelLimits> channels;

  // The limits of the channel named `name`, or null.
  const ChannelLimits* Find(std::string_view name) const;
};

// Reads the limits file `path` (header "channel,low,high" and optionally
// ",nominal"). Throws collect::CollectError naming the file and the line
// for a file that cannot be read, a wrong header, a duplicate channel, an
// unparsable number or low above high.
SpecLimits ReadLimitsFile(const std::string& path);

// The same rules over the file's text.
SpecLimits ParseLimits(std::string_view text, const std::string& file);

// Throws collect::CollectError naming the file and the line of the first
// channel of `limits` that is not among `channel_names` (the header row's).
void CheckChannelsKnown(const SpecLimits& limits, const std::vector<std::string>& channel_names);

}  // namespace report

#endif  // LOGCOLLECTOR_REPORT_LIMITS_H_
