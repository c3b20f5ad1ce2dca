/*
 * Reads one session again from the store that its catalog row names. acquire_catalog_evidence has
 * to run before write: it checks the locator against the current databases or the storage
 * directory, and leaves in is_in_storage_ which of the two readers write must use. A locator that
 * the current stores no longer lead to fails with a mismatch error instead of being read.
 */
#include "providers/opencode/hydrate.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "providers/opencode/database.h"
#include "providers/opencode/normalize.h"
#include "providers/opencode/storage.h"
#include "sql/foreign.h"
#include "sql/select_list.h"

namespace zarvick::opencode {
namespace {

Failure store_moved(std::string_view locator, std::string_view current_store) {
  return fail(
      "SESSION_SOURCE_MISMATCH: OpenCode catalog row points at {}, but {} is now the current store; run "
      "discoverSessions() again to re-establish this session's provenance",
      locator, utf8_lossy(current_store));
}

/// A database that cannot be asked does not stand in the way.
bool opencode_session_exists(std::string_view path, std::string_view session_id) {
  auto connection = open_database(path);
  return connection && has_session(*connection, session_id).value_or(false);
}

Result<CatalogEvidence> database_evidence(const std::string& path, std::string_view session_id,
                                          std::span<const std::string> earlier_databases) {
  for (const auto& earlier : earlier_databases) {
    // A sweep takes a session from the first database that holds it, so a hit in an earlier one
    // means that the catalog row is out of date.
    if (opencode_session_exists(earlier, session_id)) return store_moved(path, earlier);
  }
  auto connection = TRY(open_database(path));
  const auto columns = TRY(sql::table_column_names(connection, "session"));
  // The stamp changes when either time does. Created 100 and updated 250 give "100:250"; without
  // an update time it is "100:100", and without both "0:0".
  auto stamp = TRY(connection.find<std::string>(
      fmt::format("SELECT printf('%lld:%lld', COALESCE({0}, 0), COALESCE({1}, {0}, 0)) FROM session WHERE id = ?",
                  sql::column_or_null(columns, "time_created"), sql::column_or_null(columns, "time_updated")),
      session_id));
  if (!stamp) return fail("SESSION_SOURCE_UNAVAILABLE: OpenCode session '{}' no longer exists", session_id);
  return CatalogEvidence{.source_stamp = std::move(*stamp), .transcript_path = path};
}

Result<CatalogEvidence> storage_evidence(const std::string& path, std::string_view session_id) {
  if (!is_regular_file(path)) return fail("SESSION_SOURCE_UNAVAILABLE: OpenCode source {} is unavailable", path);
  const StorageSnapshot snapshot = TRY(opencode_session_snapshot(path, session_id));
  // The byte total is capped so that it still fits a signed 64-bit integer.
  return CatalogEvidence{.source_stamp = snapshot.stamp(),
                         .transcript_path = path,
                         .source_bytes = std::min<uint64_t>(snapshot.total_bytes, INT64_MAX),
                         .records_hint = snapshot.file_count};
}

SessionRead read_from_database(std::string_view path, std::string_view session_id) {
  // Opening the database is part of the repeated step, so each attempt starts with its own
  // connection and its own view of the rows.
  return sql::read_again_if_written([&]() -> SessionRead {
    auto connection = TRY(open_database(path));
    Database database = TRY(Database::begin(std::move(connection)));
    return sql::confirmed(database.connection, [&] { return read_opencode_session_rows(database, session_id); });
  });
}

SessionRead read_from_storage(std::string_view path, std::string_view session_id) {
  auto record = TRY(read_opencode_session_file(path));
  // Rows are written under the id in the record, not the requested one, so a file that holds
  // another session must fail here. An absent record passes through as it is.
  if (!record || record->session.id == session_id) return record;
  return fail("OpenCode session file {} holds session '{}', not '{}'", path, record->session.id, session_id);
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  if (!target.locator) {
    return fail(
        "SESSION_SOURCE_UNAVAILABLE: OpenCode catalog row has no store provenance; run discoverSessions() again");
  }
  const std::string& locator = *target.locator;
  const Roots roots = Roots::of(target.roots.home);
  const std::vector<std::string> databases = resolve_opencode_store(roots).databases;
  // Canonical paths are compared, so two spellings of one path still match. A locator that cannot
  // be resolved becomes an empty value; the test of `resolved` below keeps it from equalling a
  // database path that cannot be resolved either.
  const auto resolved = ok(canonical_path(locator));

  const auto own = std::ranges::find_if(
      databases, [&](const std::string& path) { return resolved && resolved == ok(canonical_path(path)); });
  // Only the databases before the matching one are handed on: with A, B and C and a locator for B,
  // only A is asked. On this path is_in_storage_ keeps its initial false, which sends write to the
  // database reader.
  if (own != databases.end()) return database_evidence(locator, target.request.session_id, {databases.begin(), own});

  const auto sessions = ok(canonical_path(roots.storage_sessions()));
  is_in_storage_ = resolved && sessions && path_starts_with(*resolved, *sessions);
  if (!is_in_storage_) {
    return fail("SESSION_SOURCE_MISMATCH: OpenCode catalog store {} does not match configured store {}", locator,
                utf8_lossy(roots.database));
  }
  // Session files count only while there is no database at all, so a single database is enough to
  // refuse them, even if it lacks this session.
  if (!databases.empty()) return store_moved(locator, databases.front());
  return storage_evidence(locator, target.request.session_id);
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  const std::string& path = context.evidence.transcript_path;
  const std::string& id = context.request.session_id;
  const auto record = TRY(is_in_storage_ ? read_from_storage(path, id) : read_from_database(path, id));
  // Without a record nothing is written and no error is raised, so the rows of the session stay as
  // they were.
  if (record) TRY(normalize_opencode_session(context.store, *record, path));
  return AdapterOutput{.report = {.records_parsed = context.evidence.records_hint}};
}

}  // namespace zarvick::opencode
