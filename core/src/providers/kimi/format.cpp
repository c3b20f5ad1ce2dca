#include "providers/kimi/format.h"

#include "base/text.h"
#include "providers/kit/content_blocks.h"

namespace zarvick::kimi {
namespace {

constexpr kit::LinePolicy WIRE_LINES{kit::BlankLines::AsciiSpace, kit::LastLine::ParsedIfComplete,
                                     "KIMI_INVALID_RECORD: malformed wire JSONL"};

bool is_supported_metadata(const json::Value& record) {
  return record["type"] == "metadata" && record["protocol_version"] == "1.5" && record["created_at"].integer();
}

Result<void> check_event(const json::Value& record) {
  TRY(FIELDS.required_text(record, "type"));
  TRY(record_time(record));
  if (!is_message(record)) return {};
  const auto& message = record["message"]["message"];
  if (is_one_of(message["role"].string(), {"user", "assistant", "tool"}) && message["content"].is_array()) return {};
  return LABEL.invalid_record("invalid native message");
}

bool is_user_origin(const json::Value& origin) {
  if (!origin.has_value() || origin["kind"] == "user") return true;
  return is_one_of(origin["kind"].string(), {"plugin_command", "skill_activation"}) &&
         origin["trigger"] == "user-slash";
}

bool speaks_as_user(const json::Value& record) {
  return is_message(record) && record["message"]["message"]["role"] == "user";
}

}  // namespace

Result<void> check_state(const json::Value& state, std::string_view native_id) {
  if (state["version"].integer() != 2) return LABEL.fail("UNSUPPORTED_STATE: requires version2");
  if (state["id"].string() != native_id) return LABEL.fail("ID_MISMATCH: state id differs from directory");
  return {};
}

Result<kit::Jsonl> parse_wire(std::string_view bytes) {
  auto wire = TRY(kit::parse_jsonl(bytes, WIRE_LINES));
  if (wire.records.empty()) return LABEL.invalid_record("empty wire");
  if (!is_supported_metadata(wire.records.front())) {
    return LABEL.fail("UNSUPPORTED_PROTOCOL: requires wire1.5 metadata");
  }
  for (const auto& event : std::span(wire.records).subspan(1)) TRY(check_event(event));
  return wire;
}

Result<int64_t> record_time(const json::Value& record) {
  const auto time = first_present(record["time"].integer(), record["created_at"].integer());
  if (time > 0) return *time;
  return LABEL.invalid_record("missing millisecond time");
}

bool is_message(const json::Value& record) { return record["type"].string() == MESSAGE_APPENDED; }

bool is_injected(const json::Value& record) {
  return speaks_as_user(record) && !is_user_origin(record["message"]["meta"]["origin"]);
}

std::string user_prompt_text(const json::Value& record) {
  if (!speaks_as_user(record) || is_injected(record)) return {};
  return kit::content_text(record["message"]["message"]["content"]);
}

kit::InheritedPart inherited_records(std::span<const json::Value> records, TextView parent) {
  kit::InheritedPart part;
  size_t copies = 0;
  for (size_t index = 0; parent && index < records.size(); ++index) {
    if (records[index]["type"] == "forked") copies = index + 1;
  }
  for (size_t index = 0; index < records.size() && copies > 0; ++index) {
    const bool is_copy = index < copies;
    const std::string uid = fmt::format("wire:{}", index);
    part.note(index, is_copy ? parent : std::nullopt, !is_copy, uid, ok(record_time(records[index])));
  }
  return part;
}

}  // namespace zarvick::kimi
