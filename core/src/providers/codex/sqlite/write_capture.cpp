#include "providers/codex/sqlite/write_capture.h"

#include <algorithm>

#include "ingest/discovered_session.h"
#include "ingest/presence.h"
#include "ingest/session_rows.h"
#include "providers/codex/rollout/meta.h"
#include "providers/codex/sqlite/captured_rows.h"
#include "providers/codex/sqlite/normalize.h"

namespace zarvick::codex {
namespace {

TextView last_answer(const std::vector<Item>& items) {
  const auto last = std::ranges::find(items.rbegin(), items.rend(), "agentMessage", &Item::kind);
  return last == items.rend() ? std::nullopt : last->value["text"].string();
}

Result<void> write_catalog_row(sql::Connection& store, const Capture& capture, std::string_view state_path) {
  const Thread& thread = capture.thread;
  CatalogSession row = catalog_session_of(thread, format_sqlite_locator(state_path, thread.id));
  row.discovery_state = "full";
  TRY(upsert_session_row(store,
                         {.session = {SOURCE, thread.id},
                          .cwd = thread.cwd,
                          .git_branch = thread.branch,
                          .first_activity_ms = thread.created,
                          .last_activity_ms = thread.updated,
                          .last_assistant_text = last_answer(capture.items),
                          .raw_path = row.raw_path},
                         SessionRowMode::Merge, DESCRIPTOR.catalog));
  TRY(write_discovered_session(store, row, Location::Local, DESCRIPTOR.catalog));
  return {};
}

Result<void> write_turn_error(ItemRows& rows, const Turn& turn) {
  if (!turn.error) return {};
  const json::Value payload = json::parse(*turn.error).value_or(json::Object{{"raw", *turn.error}});
  return rows.add_marker(fmt::format("turn:{}:error", turn.id), turn.ts.value_or(rows.thread.updated), "turn_error",
                         payload, turn.id);
}

Result<void> write_usage_snapshot(ItemRows& rows) {
  const Thread& thread = rows.thread;
  if (!thread.tokens_used) return {};
  return rows.add_marker("sqlite:tokens_used", thread.updated, "usage_snapshot",
                         json::Object{{"tokens_used", thread.tokens_used}, {"accounting", "cumulative"}});
}

Result<void> write_thread_marker(ItemRows& rows, std::string_view content_hash,
                                 const std::vector<int64_t>& new_prompts) {
  const Thread& thread = rows.thread;
  json::Object payload{{"archived", thread.archived},
                       {"source", thread.source},
                       {"name", thread.name},
                       {"agent_nickname", thread.agent_nickname},
                       {"agent_role", thread.agent_role},
                       {"next_rollout_byte_offset", thread.next_offset},
                       {"content_hash", content_hash}};
  auto history_ids = TRY(captured_history_ids(rows.store, thread.id));
  history_ids.insert(history_ids.end(), new_prompts.begin(), new_prompts.end());
  if (!history_ids.empty()) payload.set("history_ids", json::array_of(history_ids));
  return rows.add_marker(THREAD_MARKER_UID, thread.created, "session_metadata", std::move(payload));
}

Result<void> write_codex_capture_edges(ItemRows& rows, std::span<const Edge> edges, std::string_view state_path) {
  const Thread& thread = rows.thread;
  for (const Edge& edge : edges) {
    if (edge.parent.empty() || edge.child.empty()) continue;
    TRY(rows.add_delegation({.parent = {SOURCE, edge.parent},
                             .evidence_kind = "codex_thread_spawn_edge",
                             .child_session_id = edge.child,
                             .evidence_locator = format_sqlite_locator(state_path, edge.parent),
                             .evidence_ref = edge.status,
                             .spawned_at_ms = edge.child == thread.id ? std::optional(thread.created) : std::nullopt}));
  }
  const auto parent = owned(non_empty(spawning_thread(thread.parsed_source())));
  if (!parent) return {};
  return rows.add_delegation({.parent = {SOURCE, *parent},
                              .evidence_kind = "codex_sqlite_thread_source",
                              .child_session_id = thread.id,
                              .evidence_locator = format_sqlite_locator(state_path, thread.id),
                              .spawned_at_ms = thread.created});
}

}  // namespace

Result<uint64_t> write_codex_sqlite_capture(sql::Connection& store, const Capture& capture, std::string_view state_path,
                                            bool with_relationships) {
  const Thread& thread = capture.thread;
  const std::string content_hash = capture_content_hash(capture);
  TRY(clear_codex_sqlite_rows(store, thread.id, content_hash, with_relationships));
  if (!thread.is_child()) TRY(write_catalog_row(store, capture, state_path));

  ItemRows rows(store, thread, TRY(RolloutTwins::load(store, thread.id)));
  ItemNormalizer normalizer(rows, with_relationships);
  for (const Item& item : capture.items) TRY(normalizer.normalize(item));
  for (const Turn& turn : capture.turns) TRY(write_turn_error(rows, turn));
  TRY(write_usage_snapshot(rows));
  TRY(write_thread_marker(rows, content_hash, normalizer.history_ids()));
  if (with_relationships) TRY(write_codex_capture_edges(rows, capture.edges, state_path));
  if (thread.is_child()) TRY(forget_local_session(store, rows.session()));
  return normalizer.history_ids().size();
}

}  // namespace zarvick::codex
