#include "base/quote.h"

#include <fmt/core.h>
#include <utf8proc.h>

#include <cstdint>

#include "base/text.h"

namespace zarvick {
namespace {

/// Whether the character can be seen, and stands apart from the one before it.
bool is_printable(char32_t character) {
  constexpr utf8proc_category_t UNSEEN[] = {UTF8PROC_CATEGORY_CC, UTF8PROC_CATEGORY_CF, UTF8PROC_CATEGORY_CS,
                                            UTF8PROC_CATEGORY_CO, UTF8PROC_CATEGORY_CN, UTF8PROC_CATEGORY_ZL,
                                            UTF8PROC_CATEGORY_ZP, UTF8PROC_CATEGORY_ZS};
  const auto* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(character));
  // The skin tones join what precedes them, yet are symbols of their own.
  const bool extends = property->boundclass == UTF8PROC_BOUNDCLASS_EXTEND && property->category != UTF8PROC_CATEGORY_SK;
  return character == ' ' || (!extends && !contains(UNSEEN, property->category));
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  constexpr std::u32string_view SPECIAL{U"\"\\\n\r\t\0", 6};
  constexpr std::string_view ESCAPED = "\"\\nrt0";

  std::string quoted = "\"";
  while (!text.empty()) {
    const char32_t character = pop_char(text);
    if (const size_t index = SPECIAL.find(character); index != std::string_view::npos) {
      quoted += {'\\', ESCAPED[index]};
    } else if (!is_printable(character)) {
      quoted += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(character));
    } else {
      append_char(quoted, character);
    }
  }
  return quoted + '"';
}

}  // namespace zarvick
