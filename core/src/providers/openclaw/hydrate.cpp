/*
 * Reads one selected session in full and writes it to the store in two steps. Plugin::acquire
 * takes a locator that is either an agent database or a transcript file, and makes a snapshot: the
 * session as JSON, a record count and the files it came from. Plugin::write_snapshot later reads
 * that JSON back into a type and writes it under the transcript path of the evidence.
 */
#include "providers/kit/database/database_files.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/cold.h"
#include "providers/openclaw/legacy.h"
#include "providers/openclaw/plugin.h"
#include "providers/openclaw/window_sync.h"
#include "providers/openclaw/windows.h"
#include "providers/openclaw/writer.h"
#include "sql/foreign.h"

namespace zarvick::openclaw {
namespace {

Result<Conversation> capture_selected_session(const ProviderRoots& roots, std::string_view session_id,
                                              std::string_view path) {
  // The database is opened inside the function that may be repeated, so a second attempt starts
  // from a new AgentDatabase and not from a half-read conversation.
  return sql::read_again_if_written([&]() -> Result<Conversation> {
    auto database = TRY(AgentDatabase::open(roots, path));
    return sql::confirmed(database.connection, [&]() -> Result<Conversation> {
      auto conversation = TRY(capture_window_session(database, session_id));
      if (!conversation) return not_in_this_database();
      return read_windows(database, std::move(*conversation), std::nullopt);
    });
  });
}

Result<ProviderSnapshot> acquire_conversation(const ProviderRoots& roots, std::string_view session_id,
                                              std::string_view database) {
  const auto conversation = TRY(capture_selected_session(roots, session_id, database));
  uint64_t records = 0;
  Paths files{std::string(database)};
  for (const auto& window : conversation.windows) {
    // Events are summed over the windows: two windows of 40 and 60 events make 100 records.
    records += window.events.size();
    if (window.has_archive_file()) files.push_back(TRY(cold_archive_path(database, window.cold->name)));
  }
  for (auto& sidecar : TRY(kit::rooted_sidecars(DESCRIPTOR, roots, database))) files.push_back(std::move(sidecar));
  // The size is given as 0 here, where a transcript gives the size of its file.
  return sha256_json_fingerprint(json::to_value(conversation), 0, records, std::move(files));
}

Result<ProviderSnapshot> acquire_transcript(const ProviderRoots& roots, std::string_view session_id,
                                            std::string_view path) {
  const auto directory = TRY(transcript_directory(path));
  const auto index = TRY(LegacySessionIndex::read(roots, directory));
  const auto& entry = index.entry_of(path);
  // The stamp is an argument, so it is taken before the file is read. If the file grows in
  // between, the session carries the stamp of the earlier state, and a later comparison finds a
  // difference.
  const auto session = TRY(read_legacy_transcript(roots, path, entry, TRY(legacy_transcript_stamp(path, entry)).stamp));
  // The id is made of the root's label and the id in the header, so a file whose header names
  // another session fails here instead of being taken for the requested one.
  if (session.id != session_id) return fail("SESSION_SOURCE_MISMATCH: OpenClaw transcript holds another session");

  const uint64_t size = TRY(stat_path(path)).size;
  Paths files{std::string(path)};
  // The index supplied the title, model and other details, so it is a source of the snapshot too,
  // provided that it exists.
  if (is_regular_file(session_index_path(directory))) files.push_back(session_index_path(directory));
  return sha256_json_fingerprint(json::to_value(session), size, session.events.size(), std::move(files));
}

Result<uint64_t> write_payload(sql::Connection& store, const json::Value& payload, std::string_view path) {
  // The payload has no tag for its type. A conversation is known by its "windows" member, and
  // anything else is read as a single session.
  if (payload["windows"].is_absent()) return write_session_conversation(store, TRY(json::read<Session>(payload)), path);
  return write_conversation(store, TRY(json::read<Conversation>(payload)), path, Extent::Whole);
}

}  // namespace

Result<ProviderSnapshot> Plugin::acquire(const ProviderRoots& roots, std::string_view session_id,
                                         std::string_view locator) {
  if (is_database_locator(locator)) return acquire_conversation(roots, session_id, locator);
  return acquire_transcript(roots, session_id, locator);
}

Result<AdapterOutput> Plugin::write_snapshot(const HydrationAdapterContext& context, const ProviderSnapshot& snapshot) {
  TRY(write_payload(context.store, snapshot.payload, context.evidence.transcript_path));
  return AdapterOutput{.report = {.records_parsed = snapshot.records}};
}

}  // namespace zarvick::openclaw
