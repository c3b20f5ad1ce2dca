/*
 * Small helpers for a source's sweep: which sessions to read again, which failures end the whole
 * run, how many items went unreadable, and which extra files count as inventory.
 */
#include "source/sweep.h"

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"

namespace zarvick {

bool session_in_sweep_scope(const SweepScope& scope, SessionKey session) {
  return scope.all || (!scope.sessions.empty() && scope.sessions.contains(session.owned()));
}

SweepContext SweepContext::with_scope(const SweepScope& other) const {
  // `scope` is a reference member, so `other` must outlive the returned context.
  return {.store = store,
          .state = state,
          .roots = roots,
          .scope = other,
          .problems = problems,
          .path_filter = path_filter,
          .ingest_generation = ingest_generation,
          .source_fingerprint = source_fingerprint,
          .evidence_is_known = evidence_is_known};
}

std::optional<Error> store_ending_sweep(const Error& failure, const sql::Connection& store) {
  // A malformed store outranks the failure passed in, even one for lack of room.
  if (const Error* malformed = store.found_malformed()) return *malformed;
  if (sql::finds_no_room(failure)) return failure;
  return std::nullopt;
}

void SweepProblems::add(uint64_t unreadable) { count = saturating_add(count, unreadable); }

std::vector<InventoryRecord> inventory_of_files(const std::vector<std::string>& paths) {
  std::vector<InventoryRecord> records;
  for (const auto& path : paths) {
    // A path whose stat fails is left out, so a file that appears or vanishes changes the list.
    if (const auto status = stat_path(path)) records.push_back({utf8_lossy(path), file_source_stamp(*status)});
  }
  return records;
}

}  // namespace zarvick
