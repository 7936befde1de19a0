// A download's answer headers, one line per input line, as curl hands them
// over; then the Content-Range value the client would splice the file by.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  platform::ResponseHeaders headers;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    headers.read(line);
    rest.remove_prefix(line.size());
  }
  headers.validator();
  if (auto range = platform::parseContentRange(headers.contentRange)) {
    if (range->first < 0 || (range->total && *range->total < 0)) __builtin_trap();
  }
  return 0;
}
