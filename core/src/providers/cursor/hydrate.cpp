#include "providers/cursor/hydrate.h"

#include "base/path.h"
#include "hydrate/transcript_evidence.h"
#include "ingest/source_files.h"
#include "providers/cursor/checkpoint.h"
#include "providers/cursor/writer.h"
#include "providers/kit/caveats.h"

namespace zarvick::cursor {
namespace {

Result<void> link_related(sql::Connection& store, std::string_view path) {
  TRY(link_cursor_subagent(store, path));
  for (const std::string& child : TRY(list_cursor_subagents(parent_path(path).value_or("")))) {
    TRY(link_cursor_subagent(store, child));
  }
  return {};
}

HydrationDiagnostics diagnose(const TranscriptSummary& summary) {
  kit::Caveats caveats;
  caveats.add_if(summary.missing_time, "CURSOR_TIMESTAMP_FROM_MTIME",
                 "cursor records carry no timestamp field; events in turns with no readable <timestamp> tag are "
                 "stamped with the transcript file mtime");
  caveats.add_count(
      summary.messages.delegation_calls, "CURSOR_SUBAGENT_SPAWN_UNLINKED",
      "cursor recorded {} subagent spawn call(s) but writes no child transcript id into them; a call is not matched to "
      "the subagent transcript it started, which is linked by its subagents/ location instead");
  return caveats.list;
}

}  // namespace

Result<CatalogEvidence> Hydrator::acquire_catalog_evidence(const HydrationTarget& target) {
  return whole_transcript_evidence(target);
}

Result<AdapterOutput> Hydrator::write(const HydrationAdapterContext& context) {
  path_ = context.evidence.transcript_path;
  const TranscriptRead read{.transcript = {path_, context.request.session_id, cursor_project_of(path_)},
                            .fallback_ms = file_modified_ms(path_).value_or(0)};
  const TranscriptSummary summary = TRY(write_cursor_transcript(context.store, read));
  if (context.request.include_related) TRY(link_related(context.store, path_));
  bytes_consumed_ = summary.bytes_consumed;
  return AdapterOutput{
      .report = {.records_parsed = context.evidence.records_hint, .bytes_read = reported_length(path_)},
      .diagnostics = diagnose(summary)};
}

Result<void> Hydrator::after_commit(std::string_view database_path) {
  return hydrate_cursor_transcript(database_path, path_, bytes_consumed_);
}

}  // namespace zarvick::cursor
