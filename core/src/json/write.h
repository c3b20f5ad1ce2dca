#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

// What these write is stored, hashed and compared, so the form is fixed: keys in byte order, the fewest escapes, and
// doubles in their shortest form that reads back the same. json/record.h writes typed records.

namespace zarvick::json {

/// Compact: no white space.
std::string to_text(const Value& value);

/// One member or item a line, indented by two spaces a level; no final line feed.
std::string to_pretty_text(const Value& value);
/// The pretty form of a value that stands `depth` levels down in another's.
std::string to_pretty_text(const Value& value, size_t depth);

void append_value(std::string& out, const Value& value);
void append_string(std::string& out, std::string_view text);

/// Whether a text holding no quote or backslash is what `append_string` writes between the quotes for it: it holds no
/// control, which would be escaped, and is UTF-8, which reading requires.
bool is_written_as_is(std::string_view plain);

/// Whether `text` is what `to_pretty_text` writes at `depth` for the value that it reads as, so that the text can stand
/// for the value without being read. False for some such texts (doubles, deep nesting), never true for another.
bool is_pretty_text(std::string_view text, size_t depth);

/// "sha256:" and the hexadecimal digest of the compact text.
std::string fingerprint(const Value& value);

}  // namespace zarvick::json
