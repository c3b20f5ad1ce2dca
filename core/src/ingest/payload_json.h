#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "json/value.h"

// The small JSON documents that rows carry. They are bounded at every depth: 128 characters a string, 32 entries an
// array or object.

namespace zarvick {

/// The value within those bounds.
json::Value bounded_payload(const json::Value& value);

/// Borrows its value, so it lives only in the list of a call.
struct PayloadField {
  std::string_view name;
  const json::Value& value;
};

/// The compact text of an object of the fields that are neither null nor absent, each bounded; nothing when no field is
/// left. Of equal names the later wins.
///
///     fields_object_json({{"trigger", record["trigger"]}, {"request_id", short_text_or_none(id)}})
std::optional<std::string> fields_object_json(std::initializer_list<PayloadField> fields);
/// The same for fields that are put together at run time.
std::optional<std::string> fields_object_json(const json::Object& fields);

/// The text when it has 1 to 128 characters, else null: an id is of no use once it is cut.
json::Value short_text_or_none(TextView text);

/// The bounded members of `record`, with `entries` put over them unbounded.
json::Object truncated_record_payload(json::Object entries, const json::Value& record);

}  // namespace zarvick
