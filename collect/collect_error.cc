#include "collect/collect_error.h"

namespace collect {

std::string MessageAsShown(std::string_view message) {
  std::string shown(message);
  if (!shown.empty() && static_cast<unsigned char>(shown.back()) > '.') {
    shown += '.';
  }
  return shown;
}

}  // namespace collect
