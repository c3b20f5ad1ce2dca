/*
 * Builds the markers that stand for records which are not conversation. claude_marker_spec chooses
 * by the record's type and, for system records, by its fields; the builders then fill in kind,
 * subkind and payload. Synthetic messages are not recognised there, because their type is that of
 * a message, so the caller has to ask for local_notice_marker itself.
 */
#include "providers/claude/markers.h"

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "providers/claude/format.h"

namespace zarvick::claude {
namespace {

Marker summary_marker(const json::Value& record, std::string_view key) {
  return {.uid = record_marker_uid(key),
          .kind = "summary",
          .subkind = record["subtype"].string().value_or("summary"),
          .payload_json = fields_object_json(
              {{"summary", record["summary"].string()}, {"leaf_uuid", record["leafUuid"].string()}})};
}

// The cached token count comes from the caller, as the session's last known context size, while
// pre_tokens is what the record itself states. Both are kept, since they come from different
// places and may differ.
Marker compaction_marker(const json::Value& record, std::string_view key, std::optional<int64_t> cached_tokens) {
  const json::Value& metadata = record["compactMetadata"];
  return {.uid = record_marker_uid(key),
          .kind = "compaction_boundary",
          .subkind = record["subtype"].string().value_or("compact_boundary"),
          .payload_json = fields_object_json({{"tokens_before_compact", cached_tokens},
                                              {"trigger", metadata["trigger"].string()},
                                              {"pre_tokens", metadata["preTokens"].integer()}})};
}

Marker system_marker(const json::Value& record, std::string_view key) {
  const std::string_view subkind = record["subtype"].string().value_or("system");
  const TextView call_id = record["parent_tool_use_id"].string();
  const TextView agent_id = record["agent_id"].string();
  const TextView subagent_session_id = record["subagent_session_id"].string();
  // A notification needs the tool call and at least one name for the subagent, or there is nothing
  // to link. Other system records become unknown markers that keep their subtype: "init" gives the
  // kind "unknown" with the subkind "init".
  if (!call_id || (!agent_id && !subagent_session_id)) return unknown_record_marker(key, subkind);
  return {.uid = record_marker_uid(key),
          .kind = "subagent_notification",
          .subkind = subkind,
          .payload_json = fields_object_json({{"parent_tool_use_id", call_id},
                                              {"agent_id", agent_id},
                                              {"subagent_session_id", subagent_session_id},
                                              {"status", record["status"].string()}}),
          .parent_id = call_id};
}

}  // namespace

// Derived from the record's key alone, so "abc" gives "abc:marker" whichever builder is used. A
// second marker for the same record would therefore have the same uid.
std::string record_marker_uid(std::string_view key) { return fmt::format("{}:marker", key); }

std::optional<Marker> claude_marker_spec(const json::Value& record, std::string_view key,
                                         std::optional<int64_t> cached_tokens) {
  const std::string_view type = record["type"].string().value_or("");
  // A record without a type is treated like a message and gets no marker here.
  if (is_one_of(type, {"", "user", "assistant"})) return std::nullopt;
  if (type == "summary") return summary_marker(record, key);
  if (type != "system") return unknown_record_marker(key, type);
  // Either sign is enough. A record with compactMetadata but another subtype is still a compaction
  // and keeps that subtype as its subkind.
  const bool is_compaction = record["compactMetadata"].is_present() || record["subtype"] == "compact_boundary";
  return is_compaction ? compaction_marker(record, key, cached_tokens) : system_marker(record, key);
}

Marker local_notice_marker(const json::Value& record, std::string_view key) {
  return {.uid = record_marker_uid(key),
          .kind = "local_notice",
          .subkind = "synthetic",
          .text = owned(non_empty(json_string_text(record_message(record)["content"]))),
          .payload_json = fields_object_json(
              {{"error", record["error"].string()}, {"is_api_error_message", record["isApiErrorMessage"].boolean()}})};
}

// A missing type gives the subkind "record".
Marker unknown_record_marker(std::string_view key, TextView type) {
  return {.uid = record_marker_uid(key), .kind = "unknown", .subkind = type.value_or("record")};
}

}  // namespace zarvick::claude
