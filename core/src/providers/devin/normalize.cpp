/*
 * Writes a loaded Devin session into the local store within one transaction. NodeWriter writes the
 * rows of the nodes and then the calls no node names; markers for the title, settings and agent
 * follow, and the catalog row comes after them. The SessionRewrite is shared by all these steps
 * and keeps track of what was written, so dropping the rest has to wait until the last row is in.
 */
#include "providers/devin/normalize.h"

#include "ingest/content_text.h"
#include "ingest/payload_json.h"
#include "ingest/session_rows.h"
#include "ingest/sweep_write.h"
#include "providers/devin/descriptor.h"
#include "providers/devin/node_writer.h"
#include "providers/kit/fields.h"
#include "providers/kit/marker_text.h"

namespace zarvick::devin {
namespace {

json::Value object_or_null(const json::Value& value) { return value.is_object() ? value : json::Value(); }

/// The strings among the directories; null when there are none.
json::Value workspace_dirs(const SessionRow& session) {
  // The list ["/a", 3] gives ["/a"]; entries that are no strings are left out without an error.
  json::Array directories;
  const json::Value listed = parse_column(session.workspace_dirs);
  for (const auto& item : listed.items()) {
    if (item.is_string()) directories.push_back(item);
  }
  return directories.empty() ? json::Value() : json::Value(std::move(directories));
}

std::optional<std::string> settings_payload(const SessionRow& session) {
  return fields_object_json({{"backend_type", session.backend_type},
                             {"agent_mode", session.agent_mode},
                             {"model", session.model},
                             {"workspace_dirs", workspace_dirs(session)},
                             {"metadata", object_or_null(parse_column(session.metadata))}});
}

std::optional<std::string> agent_payload(const TranscriptEnvelope& transcript) {
  const Agent agent = transcript.agent.value_or(Agent());
  return fields_object_json({{"agent_name", agent.name},
                             {"agent_version", agent.version},
                             {"model_name", agent.model_name},
                             {"schema_version", transcript.schema_version},
                             {"final_metrics", object_or_null(transcript.final_metrics)}});
}

// The uids are fixed, one per kind of marker, so writing the session again meets the same rows.
// Their "meta:" prefix keeps them apart from the "n" and "tcs:" uids of NodeWriter.
Result<void> write_session_markers(kit::SessionRewrite& rows, const LoadedSession& loaded) {
  const SessionRow& session = loaded.session;
  const auto created_ms = session.created_ms();
  if (const TextView title = kit::marker_text(trimmed_non_empty(session.title))) {
    TRY(rows.add_marker({.marker_uid = "meta:title", .ts_ms = created_ms, .kind = "session_title", .text = title}));
  }
  if (const auto payload = settings_payload(session)) {
    TRY(rows.add_marker(
        {.marker_uid = "meta:session", .ts_ms = created_ms, .kind = "session_meta", .payload_json = payload}));
  }
  const auto payload = agent_payload(loaded.transcript);
  // A session whose transcript supplied none of these fields gets no manifest.
  if (!payload) return {};
  return rows.add_marker({.marker_uid = "meta:agent",
                          .ts_ms = first_present(session.last_activity_ms(), created_ms),
                          .kind = "agent_manifest",
                          .payload_json = payload});
}

Result<void> write_catalog_row(kit::SessionRewrite& rows, const LoadedSession& loaded, TextView last_assistant_text,
                               std::string_view raw_path) {
  const SessionRow& session = loaded.session;
  // The span starts from the session's own times and is widened by its nodes. A session from 5000
  // to 9000 with nodes at 4000 and 12000 is active from 4000 to 12000.
  kit::TimeSpan activity{session.created_ms(), session.last_activity_ms()};
  for (const MessageNode& node : loaded.nodes) activity.include(node.ts_ms);
  // With no time at all both ends become 0; with only a first time, the last equals it.
  const int64_t first_ms = activity.first.value_or(0);
  TRY(upsert_session_row(rows.store(),
                         {.session = rows.session(),
                          .cwd = session.working_directory,
                          .first_activity_ms = first_ms,
                          .last_activity_ms = activity.last.value_or(first_ms),
                          .last_assistant_text = last_assistant_text,
                          .raw_path = raw_path},
                         SessionRowMode::Replace, DESCRIPTOR.catalog));
  // The title is set by a separate update, which needs the row that the upsert has just put in
  // place.
  TRY(update_session_title(rows.store(), rows.session(), non_empty_owned_text(session.title)));
  return {};
}

}  // namespace

Result<uint64_t> write_devin_session(sql::Connection& store, const LoadedSession& loaded, std::string_view raw_path) {
  // Every TRY below returns before the commit, so a failure at any step leaves the session as it
  // was.
  auto transaction = TRY(SweepWriteTransaction::begin(store));
  kit::SessionRewrite rows(store, {SOURCE, loaded.session.id});
  NodeWriter nodes(rows, loaded);
  for (const MessageNode& node : loaded.nodes) TRY(nodes.write(node));
  TRY(nodes.write_unnamed_tool_calls());
  TRY(write_session_markers(rows, loaded));

  // `last_assistant_text` is complete only once all the nodes have been written.
  TRY(write_catalog_row(rows, loaded, nodes.last_assistant_text(), raw_path));
  // Prompts that this run did not write must be passed on before `drop_unwritten` removes what is
  // left over.
  TRY(rows.pass_on_unwritten_prompts());
  TRY(rows.drop_unwritten());
  TRY(transaction.commit());
  return rows.new_prompts();
}

}  // namespace zarvick::devin
