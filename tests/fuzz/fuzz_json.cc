// JSON text from outside (page messages, script results, the preferences
// file): parsed with the nesting limit, then written back as a script literal.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value = base::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value.is_discarded()) return 0;
  Json copy = value;
  if (copy != value) __builtin_trap();
  base::jsonLiteral(copy);
  return 0;
}
