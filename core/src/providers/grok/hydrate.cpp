/*
 * Hydrates one Grok session in steps: the usage log and the directory's stamp first, then a parse
 * of the files into session_, then the write to the store. prepare_write must succeed before
 * write, which takes whatever session_ holds. Diagnostics can also be worked out again from stored
 * rows alone, without touching the session's files.
 */
#include "providers/grok/hydrate.h"

#include "hydrate/transcript_evidence.h"
#include "providers/grok/diagnostics.h"
#include "providers/grok/log_import.h"
#include "providers/grok/roots.h"
#include "providers/grok/usage_replay.h"

namespace zarvick::grok {
namespace {

Result<void> import_usage(const HydrationTarget& target) {
  const std::string log = usage_log_path(target.roots.home);
  const std::string& session_id = target.request.session_id;
  // A marked session has the whole log read again for its own lines. That path neither uses nor
  // moves the shared cursor, so the new lines of other sessions wait for the next ordinary import.
  if (TRY(has_grok_usage_replay_marker(target.store, session_id))) {
    return replay_session_usage(target.store, log, session_id);
  }
  TRY(run_grok_unified_import(target.store, log));
  return {};
}

/// A log that the file system withholds costs only the usage that it has gained.
Result<HydrationDiagnostics> read_grok_unified_log(const HydrationTarget& target) {
  const auto imported = import_usage(target);
  if (imported) return HydrationDiagnostics();
  // Only an error that carries a system error code becomes a diagnostic; any other, such as one
  // from the store, ends the hydration.
  if (imported.error().os_error() == 0) return fail(imported.error());
  return HydrationDiagnostics{{.code = "GROK_UNIFIED_LOG_UNREADABLE",
                               .message = fmt::format("grok's logs/unified.jsonl could not be read, so any usage it "
                                                      "gained since the last pass is not attached yet: {}",
                                                      imported.error())}};
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  HydrationDiagnostics diagnostics = TRY(read_grok_unified_log(target));
  const std::string chat_history = TRY(require_transcript_locator(target));
  // The stamp is taken before prepare_write reads the contents. A file that changes in between
  // leaves an older stamp beside newer content, so the next inventory differs from it.
  const Inventory inventory = TRY(SessionDirectory(chat_history).inventory());
  return CatalogEvidence{.source_stamp = inventory.stamp,
                         .transcript_path = chat_history,
                         .source_bytes = inventory.total_bytes,
                         .diagnostics = std::move(diagnostics)};
}

Result<HydrationDiagnostics> Hydrator::recompute_diagnostics(const HydrationTarget& target) {
  return diagnose_stored_usage(target.store, target.request.session_id);
}

Result<void> Hydrator::prepare_write(const HydrationTarget& target, CatalogEvidence& evidence) {
  evidence.records_hint = TRY(SessionDirectory(evidence.transcript_path).count_records());
  session_ = TRY(parse_grok_session(evidence.transcript_path));
  // Checked before anything is written, so the rows of one session cannot be filled from the
  // directory of another.
  if (session_.id == target.request.session_id) return {};
  return fail("SESSION_SOURCE_MISMATCH: Grok source identity does not match the catalog row");
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  const WriteSummary summary = TRY(write_grok_session(context.store, session_));
  // The length is that of the chat history alone, whereas the evidence's source_bytes counts the
  // other files too.
  return AdapterOutput{.report = {.records_parsed = context.evidence.records_hint,
                                  .bytes_read = reported_length(context.evidence.transcript_path)},
                       .diagnostics = diagnose_write(session_, summary)};
}

}  // namespace zarvick::grok
