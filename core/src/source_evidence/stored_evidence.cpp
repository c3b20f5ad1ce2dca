/*
 * Keeps an observation's evidence snapshot as table rows, one for each uid, and reads it back.
 * Writing deletes the stored rows whose uid is gone, upserts the others one by one and then bumps
 * the observation's version, all in one transaction. Reading walks the rows in uid order; loading
 * a whole snapshot parses and joins them. Every statement binds the five key columns first and in
 * the same order, then its own values.
 */
#include "source_evidence/stored_evidence.h"

#include <algorithm>

#include "json/parse.h"
#include "observations/observation.h"
#include "sql/atomically.h"

namespace zarvick {
namespace {

constexpr std::string_view SELECT_UIDS = R"(
  SELECT evidence_uid FROM observation_evidence
  WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?)";

constexpr std::string_view SELECT_PAYLOADS = R"(
  SELECT payload_json FROM observation_evidence
  WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?
  ORDER BY evidence_uid)";

constexpr std::string_view DELETE_ROW = R"(
  DELETE FROM observation_evidence
  WHERE source = ? AND session_id = ? AND location = ? AND connector_id = ? AND connector_instance = ?
    AND evidence_uid = ?)";

// The last WHERE makes a row with equal text no change at all. The comparison is of text, so the
// same item must always be spelled the same way.
constexpr std::string_view UPSERT_ROW = R"(
  INSERT INTO observation_evidence(source, session_id, location, connector_id, connector_instance, evidence_uid,
                                   payload_json)
  VALUES(?, ?, ?, ?, ?, ?, ?)
  ON CONFLICT(source, session_id, location, connector_id, connector_instance, evidence_uid) DO UPDATE
  SET payload_json = excluded.payload_json WHERE payload_json != excluded.payload_json)";

Result<void> write_observation_evidence(sql::Connection& store, const ObservationKey& key,
                                        const SnapshotRowList& rows) {
  if (!TRY(load_session_observation(store, key))) return fail("evidence requires an observation");
  for (const std::string& uid : TRY(store.all<std::string>(SELECT_UIDS, key_arguments(key)))) {
    // The search needs sorted uids, as both makers of row lists give them; in an unsorted list it
    // could miss a uid and delete a row that is still held.
    if (!std::ranges::binary_search(rows.uids, uid)) TRY(store.execute(DELETE_ROW, key_arguments(key, uid)));
  }
  for (size_t row = 0; row < rows.uids.size(); ++row)
    TRY(store.execute(UPSERT_ROW, key_arguments(key, rows.uids[row], TRY(rows.payload(row)))));
  return bump_observation_version(store, key);
}

}  // namespace

Result<void> store_observation_evidence(sql::Connection& store, const ObservationKey& key,
                                        const json::Value& snapshot) {
  // The list points into the split rows, so it is used up within this statement and must not be
  // kept.
  return store_observation_evidence(store, key, listed_rows(TRY(split_snapshot(snapshot))));
}

Result<void> store_observation_evidence(sql::Connection& store, const ObservationKey& key,
                                        const SnapshotRowList& rows) {
  // Inside a caller's transaction a failure undoes nothing here; the caller has to roll back.
  return sql::atomically(store, [&] { return write_observation_evidence(store, key, rows); });
}

// The visitor gets a view and must copy what it keeps. Its first failure ends the walk.
Result<void> visit_observation_evidence(sql::Connection& store, const ObservationKey& key,
                                        const std::function<Result<void>(std::string_view payload)>& visit) {
  TRY(validate_observation_identity(key));
  auto rows = TRY(store.query(SELECT_PAYLOADS, key_arguments(key)));
  while (TRY(rows.next())) TRY(visit(TRY(rows.read<std::string_view>())));
  return {};
}

Result<std::optional<json::Value>> load_observation_evidence(sql::Connection& store, const ObservationKey& key) {
  json::Array payloads;
  TRY(visit_observation_evidence(store, key, [&](std::string_view payload) -> Result<void> {
    payloads.push_back(TRY(json::parse(payload)));
    return {};
  }));
  // A stored snapshot has at least one row, so none means that nothing was stored.
  if (payloads.empty()) return std::optional<json::Value>();
  return std::make_optional(TRY(join_snapshot(std::move(payloads))));
}

}  // namespace zarvick
