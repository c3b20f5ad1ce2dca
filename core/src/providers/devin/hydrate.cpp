/*
 * Reads one catalogued session again from its database and writes it whole.
 * `acquire_catalog_evidence` checks the store and takes a fingerprint, `prepare_write` loads the
 * session into `loaded_` with a fresh fingerprint, and `write` stores what was loaded. `write`
 * reads nothing from Devin itself, so `prepare_write` must have succeeded on the same object
 * before it.
 */
#include "providers/devin/hydrate.h"

#include "base/file.h"
#include "base/text.h"
#include "providers/devin/database.h"
#include "providers/devin/normalize.h"
#include "providers/kit/database/held_database.h"
#include "sql/foreign.h"

namespace zarvick::devin {
namespace {

Result<void> require_configured_store(const std::string& locator, const std::string& configured) {
  // The source counts as unavailable only when both paths are missing. If one exists, the
  // comparison below decides.
  if (!path_exists(locator) && !path_exists(configured)) {
    return fail("SESSION_SOURCE_UNAVAILABLE: Devin source {} is unavailable", locator);
  }
  const auto resolved = ok(canonical_path(locator));
  // The first test is needed because two paths that both fail to resolve would otherwise compare
  // equal.
  if (resolved && resolved == ok(canonical_path(configured))) return {};
  return fail("SESSION_SOURCE_MISMATCH: Devin catalog store {} does not match configured store {}", locator,
              utf8_lossy(configured));
}

Result<Database> open_database(const HydrationTarget& target) {
  auto connection = TRY(sql::open_foreign_database(*target.locator));
  // The snapshot starts before `over` probes the columns, so that the columns and the rows read
  // later belong to one state of the database.
  TRY(kit::begin_snapshot(connection));
  return Database::over(std::move(connection), Root::of(target.roots.home));
}

// Passes a failed read on as it is, and makes an error of a session that was not found.
template <class T>
Result<T> unless_gone(Result<std::optional<T>> found, std::string_view session_id) {
  auto value = TRY(std::move(found));
  if (!value) return fail("SESSION_SOURCE_UNAVAILABLE: Devin session '{}' no longer exists or is hidden", session_id);
  return std::move(*value);
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  if (!target.locator) {
    return fail("SESSION_SOURCE_UNAVAILABLE: Devin catalog row has no store provenance; run discoverSessions() again");
  }
  TRY(require_configured_store(*target.locator, Root::of(target.roots.home).database()));
  const std::string& id = target.request.session_id;
  Database database = TRY(open_database(target));
  std::string fingerprint = TRY(unless_gone(database.fingerprint(id), id));
  return CatalogEvidence{.source_stamp = std::move(fingerprint), .transcript_path = *target.locator};
}

Result<void> Hydrator::prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) {
  const std::string& id = target.request.session_id;
  // The body may run more than once. Each run opens the database anew and overwrites the stamp,
  // the loaded session and the hint, so nothing of an earlier run remains.
  return sql::read_again_if_written([&]() -> Result<void> {
    Database database = TRY(open_database(target));
    return sql::confirmed(database.connection(), [&]() -> Result<void> {
      evidence.source_stamp = TRY(unless_gone(database.fingerprint(id), id));
      loaded_ = TRY(unless_gone(database.load(id), id));
      // The 1 stands for the session row: 3 nodes and 2 tool call states give 6.
      evidence.records_hint = 1 + loaded_.nodes.size() + loaded_.tool_call_states.size();
      return {};
    });
  });
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  TRY(write_devin_session(context.store, loaded_, context.evidence.transcript_path));
  return AdapterOutput{.report = {.records_parsed = context.evidence.records_hint}};
}

}  // namespace zarvick::devin
