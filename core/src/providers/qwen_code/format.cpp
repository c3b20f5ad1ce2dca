/*
 * Turns transcript bytes into checked JSON records and compares their session ids with the file
 * name. parse_records gives check_record to the shared JSONL parser, so code that takes the
 * records can count on the fields tested there.
 */
#include "providers/qwen_code/format.h"

#include <algorithm>

#include "base/path.h"
#include "base/text.h"

namespace zarvick::qwen_code {
namespace {

constexpr kit::LinePolicy LINES{kit::BlankLines::AsciiSpace, kit::LastLine::ParsedIfComplete,
                                "QWEN_CODE_INVALID_RECORD: malformed JSONL"};

constexpr std::string_view REQUIRED_TEXTS[] = {"uuid", "sessionId", "type", "cwd", "version"};

Result<void> check_record(const json::Value& record, const kit::Jsonl&) {
  // Tested before the required fields, so that a managed journal gets its own error and not one
  // about a missing field.
  if (record["subtype"].string().value_or("").starts_with("managed_session_")) {
    return LABEL.fail("UNSUPPORTED_MANAGED: transactional managed-session journals require their native projector");
  }
  for (const auto key : REQUIRED_TEXTS) TRY(FIELDS.required_text(record, key));
  const auto& parent = record["parentUuid"];
  // A null parent passes, as does a string; a number or an object does not.
  if (!parent.is_null() && !parent.is_string()) return LABEL.invalid_record("invalid parentUuid");
  const auto type = record["type"].string();
  if (!is_one_of(type, {"user", "assistant", "system", "tool_result"})) {
    return LABEL.invalid_record("unknown record type");
  }
  TRY(FIELDS.required_time(record));
  // Records of type system and tool_result pass without provenance.
  if (is_one_of(type, {"user", "assistant"}) && !record["provenance"].is_string()) {
    return LABEL.fail("UNSUPPORTED_PROVENANCE: user/assistant record lacks native provenance");
  }
  const auto& message = record["message"];
  // The message itself is optional, but one that is there must have a parts array, even if empty.
  if (message.is_present() && !message["parts"].is_array()) return LABEL.invalid_record("message.parts must be array");
  return {};
}

}  // namespace

Result<kit::Jsonl> parse_records(std::string_view bytes, bool cut) {
  return kit::parse_jsonl(bytes, LINES.for_head(cut), check_record);
}

bool records_match_file_name(const json::Array& records, std::string_view path) {
  const auto stem = file_stem(path);
  // An empty array matches whatever the path is, since all_of is true over nothing.
  return std::ranges::all_of(records, [&](const json::Value& record) { return record["sessionId"].string() == stem; });
}

}  // namespace zarvick::qwen_code
