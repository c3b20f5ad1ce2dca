#include "base/quote.h"

#include <fmt/core.h>

#include <cstdint>

#include "base/text.h"

namespace zarvick {

std::string debug_quoted(std::string_view text) {
  constexpr std::u32string_view SPECIAL{U"\"\\\n\r\t\0", 6};
  constexpr std::string_view ESCAPED = "\"\\nrt0";

  std::string quoted = "\"";
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (const size_t index = SPECIAL.find(character); index != SPECIAL.npos) {
      quoted += {'\\', ESCAPED[index]};
    } else if (is_control(character)) {
      quoted += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(character));
    } else {
      append_char(quoted, character);
    }
  }
  return quoted + '"';
}

}  // namespace zarvick
