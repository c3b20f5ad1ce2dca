/*
 * Offers the threads of a DeepAgents checkpoint database as sessions, each under an id made from
 * the database's label and the thread's id. Listing and sweeping start from list_threads, while
 * the calls for one session decode the id through read_session first. Summaries load no messages;
 * sweeps and captures load them. Rows come from normalize_session whether the Session was just
 * read or restored from a capture.
 */
#include "base/cancellation.h"
#include "base/output.h"
#include "providers/deepagents/normalize.h"
#include "providers/deepagents/plugin.h"
#include "providers/deepagents/threads.h"
#include "sql/probe.h"

namespace zarvick::deepagents {
namespace {

/// Twice the bytes of the longest thread id.
constexpr size_t MAX_ENCODED_ID_BYTES = 1024;

// Encoding doubles the length of a thread id, so one of 512 bytes passes and one of 513 fails
// before the database is read.
Result<Session> read_session(const kit::Database& database, std::string_view session_id, Depth depth) {
  const auto thread = TRY(kit::decode_session_id(LABEL, session_id));
  if (2 * thread.size() > MAX_ENCODED_ID_BYTES) return fail("invalid DeepAgents identity encoding");
  return read_thread(database, thread, depth);
}

}  // namespace

Result<void> Plugin::check_schema(sql::Connection& database) const {
  for (const auto* table : {"checkpoints", "writes"}) {
    if (!TRY(sql::table_exists(database, table))) return fail("unsupported DeepAgents database: missing {}", table);
  }
  return {};
}

Result<kit::Listing> Plugin::list_sessions(const kit::Database& database, size_t) const {
  kit::Listing listing;
  for (const auto& thread : TRY(list_threads(database.connection))) {
    TRY(check_sweep_cancelled());
    // A thread that cannot be read costs a warning and a count, not the listing; a cancelled sweep
    // or a failed list_threads ends it.
    if (const auto latest = read_latest_activity(database.connection, thread)) {
      listing.sessions.push_back({kit::encode_session_id(database.label, thread), *latest});
    } else {
      print_warning("DeepAgents discovery skipped unreadable thread {}: {}", thread, latest.error());
      ++listing.skipped;
    }
  }
  return listing;
}

Result<std::optional<kit::SessionSummary>> Plugin::read_summary(const kit::Database& database,
                                                                std::string_view session_id,
                                                                ProviderCounters& counters) const {
  const auto session = TRY(read_session(database, session_id, Depth::WithoutMessages));
  ++counters.records_inspected;
  return summary_of(session);
}

Result<void> Plugin::sweep_sessions(const kit::Database& database, const kit::StoreSession& store) const {
  for (const auto& thread : TRY(list_threads(database.connection))) {
    // The thread is read within the callback, so its error reaches the store as the callback's
    // result, and one thread's messages are loaded at a time.
    TRY(store(kit::encode_session_id(database.label, thread), [&](kit::SessionRows& rows) -> Result<void> {
      return normalize_session(TRY(read_thread(database, thread, Depth::WithMessages)), rows);
    }));
  }
  return {};
}

Result<std::optional<json::Value>> Plugin::capture(const kit::Database& database, std::string_view session_id) const {
  // The capture is the whole Session as JSON, which lets normalize_capture make the rows without
  // the database.
  return std::optional(json::to_value(TRY(read_session(database, session_id, Depth::WithMessages))));
}

Result<void> Plugin::normalize_capture(const json::Value& capture, kit::SessionRows& rows) const {
  return normalize_session(TRY(json::read<Session>(capture)), rows);
}

}  // namespace zarvick::deepagents
