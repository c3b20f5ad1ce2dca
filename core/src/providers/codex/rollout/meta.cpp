/*
 * Reads a rollout's first line and works out from its "session_meta" record which thread it
 * belongs to and which thread that one came from. The head reader fetches the line, the parser
 * accepts or rejects the record, and the helpers choose among the fields that may name another
 * thread. Their results are views into the JSON, which the parser copies, so that the meta can
 * outlive the record.
 */
#include "providers/codex/rollout/meta.h"

#include "base/output.h"
#include "base/time.h"
#include "providers/codex/descriptor.h"
#include "providers/kit/reading.h"
#include "transcript/read.h"

namespace zarvick::codex {
namespace {

// The order of `ids` is their order of preference. Absent and empty ids are passed over, and so is
// the thread's own: from (none, "a", "b") with own id "a" it picks "b".
TextView first_other_thread(std::initializer_list<TextView> ids, std::string_view own_id) {
  for (const TextView id : ids) {
    if (non_empty(id) && id != own_id) return id;
  }
  return std::nullopt;
}

TextView codex_thread_spawn_parent(const json::Value& payload, std::string_view own_id) {
  return first_other_thread({payload["parent_thread_id"].string(), spawning_thread(payload["source"])}, own_id);
}

// A parent named by the spawn wins, and the payload's session id counts only where it differs from
// the thread's own.
TextView codex_parent_session_id(const json::Value& payload, std::string_view own_id) {
  return first_other_thread({codex_thread_spawn_parent(payload, own_id), payload["session_id"].string()}, own_id);
}

// A fork is preferred to a spawn, and its id is accepted under either spelling of the key.
TextView codex_forked_or_spawned_from(const json::Value& payload, std::string_view own_id) {
  return first_other_thread(
      {payload["forked_from_id"].string(), payload["forkedFromId"].string(), spawning_thread(payload["source"])},
      own_id);
}

/// "review", or {"thread_spawn": {…}} and {"other": "…"}, whose kind is the member's name.
TextView subagent_label(const json::Value& subagent) {
  if (subagent.is_string()) return subagent.string();
  return subagent.members().empty() ? TextView() : TextView(subagent.members().front().key);
}

std::optional<int64_t> written_time(const json::Value& object) {
  return object["timestamp"].string().and_then(parse_rfc3339_ms);
}

}  // namespace

TextView spawning_thread(const json::Value& source) {
  return source["subagent"]["thread_spawn"]["parent_thread_id"].string();
}

// Being marked as a subagent is not enough. Without the id of another thread the rollout counts as
// a session of its own.
bool codex_thread_names_parent(const json::Value& payload, std::string_view own_id) {
  const bool is_subagent = is_one_of(payload["thread_source"].string(), {"subagent", "guardian_review"}) ||
                           payload["source"]["subagent"].is_present();
  return is_subagent && codex_parent_session_id(payload, own_id);
}

std::optional<CodexRolloutMeta> parse_codex_rollout_meta(const json::Value& record) {
  const json::Value& payload = record["payload"];
  const TextView id = non_empty(payload["id"].string());
  if (record["type"] != "session_meta" || !id) return std::nullopt;
  const bool names_parent = codex_thread_names_parent(payload, *id);
  // The start is taken from the id if that is a version 7 UUID with a time in it, then from the
  // payload, and last from the record. Both parent fields stay empty unless the thread names a
  // parent, while `forked_from` is filled for any thread.
  return CodexRolloutMeta{
      .session_id = std::string(*id),
      .cwd = std::string(payload["cwd"].string().value_or("")),
      .git_branch = owned(payload["git"]["branch"].string()),
      .record_timestamp_ms = written_time(record),
      .started_ms = first_present(uuid_v7_timestamp_ms(*id), written_time(payload), written_time(record)),
      .subagent = owned(subagent_label(payload["source"]["subagent"])),
      .parent_session_id = names_parent ? owned(codex_parent_session_id(payload, *id)) : std::nullopt,
      .thread_spawn_parent = names_parent ? owned(codex_thread_spawn_parent(payload, *id)) : std::nullopt,
      .forked_from = owned(codex_forked_or_spawned_from(payload, *id)),
      .paginated = payload["history_mode"] == "paginated",
      .has_history_base = payload["history_base"].has_value(),
  };
}

CodexRolloutHead read_codex_rollout_head(std::string_view path) {
  const auto head = read_transcript_head_line(path, 1, false);
  // An unreadable file is reported and costs 0 bytes, unlike the cases below, which return what
  // was read.
  if (!head) kit::report_unreadable(SOURCE, path, head.error());
  if (!head) return {};
  if (head->records.empty()) return {.bytes_read = head->consumed};
  auto meta = parse_codex_rollout_meta(head->records.front());
  // The parser lets an empty directory through, but a rollout's head needs one.
  if (!meta || meta->cwd.empty()) return {.bytes_read = head->consumed};
  // Only this reader knows the length of the line; a meta that comes straight from the parser
  // keeps 0.
  meta->head_bytes = head->consumed;
  return {.meta = std::move(meta), .bytes_read = head->consumed};
}

std::optional<CodexRolloutMeta> read_codex_rollout_meta(std::string_view path) {
  return read_codex_rollout_head(path).meta;
}

}  // namespace zarvick::codex
