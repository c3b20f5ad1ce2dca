/*
 * Reads back what the store holds for one observation key. The key is checked before the store is
 * looked for, and an existing store then answers three loads inside one transaction.
 */
#include "source_evidence/lookup.h"

#include "json/record.h"
#include "sql/transaction.h"
#include "store/open.h"

namespace zarvick {

Result<ObservationRequest> ObservationRequest::from_json(const json::Value& value) {
  auto request = TRY(json::read_fields<ObservationRequest>(value));
  // `key` is not among the `RECORD_FIELDS`, so the first read leaves it at its default and this
  // second pass over the same value fills it.
  request.key = TRY(json::read<ObservationKey>(value));
  return request;
}

Result<SourceObservationLookup> load_source_observation(SourceTable sources, ObservationRequest request) {
  TRY(validate_observation_key(sources, request.key));
  SourceObservationLookup lookup;
  const std::string path = TRY(resolve_store_path(request.db_path.value_or(default_database_path())));
  auto existing = TRY(open_existing_store(path));
  if (!existing) return lookup;
  sql::Connection& store = *existing;
  // Spans all three loads, so that a commit by another connection cannot fall between them.
  const auto snapshot = TRY(sql::Transaction::deferred(store));
  lookup.observation = TRY(load_session_observation(store, request.key));
  lookup.checkpoint = TRY(load_observation_checkpoint(store, request.key));
  lookup.revision = TRY(load_observation_revision(store, request.key));
  return lookup;
}

}  // namespace zarvick
