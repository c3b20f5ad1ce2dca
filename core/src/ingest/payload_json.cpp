#include "ingest/payload_json.h"

#include "json/truncate.h"
#include "json/write.h"

namespace zarvick {
namespace {

template <class Fields>
std::optional<std::string> bounded_object_text(const Fields& fields) {
  json::Object object;
  for (const auto& [name, value] : fields) {
    if (value.has_value()) object.set(name, bounded_payload(value));
  }
  if (object.empty()) return std::nullopt;
  return json::to_text(json::Value(std::move(object)));
}

}  // namespace

json::Value bounded_payload(const json::Value& value) {
  return json::truncate_json_strings(value, json::TRUNCATED_ENTRIES);
}

std::optional<std::string> fields_object_json(std::initializer_list<PayloadField> fields) {
  return bounded_object_text(fields);
}

std::optional<std::string> fields_object_json(const json::Object& fields) { return bounded_object_text(fields); }

json::Value short_text_or_none(TextView text) {
  if (!non_empty(text) || count_chars(*text) > json::TRUNCATED_STRING_CHARS) return nullptr;
  return *text;
}

json::Object truncated_record_payload(json::Object entries, const json::Value& record) {
  const json::Value rest = bounded_payload(record);
  for (const auto& [name, value] : rest.members()) {
    if (!entries.contains(name)) entries.set(name, value);
  }
  return entries;
}

}  // namespace zarvick
