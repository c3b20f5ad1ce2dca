/*
 * Text helpers for turning a record's field list, as the preprocessor spells it, into outward
 * names.
 */
#include "base/record.h"

#include <algorithm>
#include <utility>

namespace zarvick {

std::string_view take_field_name(std::string_view& names) {
  std::string_view name = names.substr(0, names.find(','));
  // The last name has no comma after it, hence the bound.
  names.remove_prefix(std::min(name.size() + 1, names.size()));
  if (name.starts_with(' ')) name.remove_prefix(1);
  if (name.ends_with('_')) name.remove_suffix(1);
  return name;
}

std::string camel_case(std::string_view snake_case_name) {
  std::string name;
  bool starts_word = false;
  for (const char c : snake_case_name) {
    // The exchange reads whether the previous character was an underscore and notes whether this
    // one is.
    const bool capital = std::exchange(starts_word, c == '_') && c >= 'a' && c <= 'z';
    if (c != '_') name += capital ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

}  // namespace zarvick
