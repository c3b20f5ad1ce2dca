/*
 * Checks the shape of a JSON record and finds its fields for the typed reader, supplies separators
 * and keys to the writer, and words the errors. The reader has the shape checked first, which
 * settles whether the record is an acceptable object or array, and then asks for its fields one by
 * one. Field names arrive as one listed text and become JSON keys by the record's form.
 */
#include "json/record.h"

#include "base/text.h"

namespace zarvick::json::detail {
namespace {

std::string key_of(std::string_view field_name, const Form& form) {
  return form.camel_case ? camel_case(field_name) : std::string(field_name);
}

std::vector<std::string> keys_of(std::string_view field_names, const Form& form) {
  std::vector<std::string> keys;
  while (!field_names.empty()) keys.push_back(key_of(take_field_name(field_names), form));
  return keys;
}

std::string describe(const Value& value) {
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  if (value.is_string()) return "string " + to_text(value);
  if (!value.has_value()) return "null";
  const auto kind = value.is_bool() ? "boolean" : value.is_integer() ? "integer" : "floating point";
  return fmt::format("{} `{}`", kind, to_text(value));
}

template <class Names>
Failure unknown(std::string_view what, std::string_view found, const Names& names) {
  return fail("unknown {} `{}`, expected {}`{}`", what, found, names.size() > 1 ? "one of " : "", join(names, "`, `"));
}

}  // namespace

bool lists_field(std::string_view names, std::string_view name) {
  if (names == "*") return true;
  while (!names.empty()) {
    if (take_field_name(names) == name) return true;
  }
  return false;
}

void append_separator(std::string& out) {
  // Looks just at the last byte, so `out` must not be empty: after `[` no comma is added, after
  // `[1` one is.
  if (out.back() != '{' && out.back() != '[') out += ',';
}

void append_key(std::string& out, std::string_view key, bool as_camel_case) {
  append_separator(out);
  as_camel_case ? append_string(out, camel_case(key)) : append_string(out, key);
  out += ':';
}

Failure invalid_type(const Value& found, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(found), expected);
}

Failure unknown_variant(std::string_view found, std::span<const std::string_view> names) {
  return unknown("variant", found, names);
}

Result<void> check_record_shape(const Value& value, std::string_view field_names, const Form& form) {
  if (value.is_array() && form.array_form) {
    const size_t fields = keys_of(field_names, form).size();
    // A shorter array passes here; `find_field` decides whether the fields it lacks may be
    // missing.
    if (value.items().size() <= fields) return {};
    return fail("invalid length {}, expected {} elements", value.items().size(), fields);
  }
  if (!value.is_object()) return invalid_type(value, "an object");
  if (!form.refuse_unknown_keys) return {};

  const std::vector<std::string> keys = keys_of(field_names, form);
  for (const Member& member : value.members()) {
    if (!contains(keys, member.key)) return unknown("field", member.key, keys);
  }
  return {};
}

Result<const Value*> find_field(const Value& record, size_t index, std::string_view name, const Form& form,
                                bool is_optional) {
  const std::string key = key_of(name, form);
  const Value& value = record.is_array() ? record.at(index) : record[key];
  if (record.is_object() && record.object()->repeats(key)) return fail("duplicate field `{}`", key);
  if (value.is_present()) return &value;
  // Omitted fields count too, so that a record can be read back without what the writer left out.
  if (lists_field(form.defaulted, name) || lists_field(form.omitted, name)) return nullptr;
  // This comes before the test for optionals, so a short array may not leave out an optional field
  // on that ground, though an object may: for [1] and a second field `b`, index 1 gives "invalid
  // length 1, expected field `b`".
  if (record.is_array()) return fail("invalid length {}, expected field `{}`", index, key);
  if (is_optional) return nullptr;
  return fail("missing field `{}`", key);
}

}  // namespace zarvick::json::detail
