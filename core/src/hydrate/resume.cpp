#include "hydrate/resume.h"

#include "base/cancellation.h"
#include "transcript/cursor_check.h"
#include "transcript/cursor_state.h"
#include "transcript/cursor_store.h"
#include "transcript/file.h"
#include "transcript/settled.h"

namespace zarvick {

Result<UnchangedCheck> verify_unchanged_transcripts(HydrateAdapter& adapter, const HydrationTarget& target,
                                                    const CatalogEvidence& evidence) {
  if (!evidence.read_by_cursor) return UnchangedCheck();
  const auto state = TRY(load_parser_state(target.store, CursorCheckpoint{target.request.session()}));
  if (TRY(adapter.holds_back_messages(target, state)) || !state.file) return UnchangedCheck{.unchanged = false};

  UnchangedCheck check;
  const auto passes = [&](auto verdict) {
    const auto [valid, bytes] = verdict;
    check.bytes_read += bytes;
    return check.unchanged = valid;
  };
  if (!passes(validate_transcript_cursor(*state.file, evidence.transcript_path))) return check;
  if (!passes(adapter.verify_parser_state(state, evidence.transcript_path))) return check;
  for (const auto& [source, locator] : evidence.related_transcripts) {
    TRY(check_sweep_cancelled());
    const auto cursor = TRY(load_parser_state(target.store, CursorLocator{source, locator})).file;
    if (cursor && !passes(validate_transcript_cursor(*cursor, locator))) break;
  }
  return check;
}

Result<void> discard_state_if_rewritten(TranscriptCursorState& state, std::string_view path) {
  if (!state.file || !state.settled) return {};
  const TranscriptStat now = TRY(stat_transcript(path));
  const bool touched = now.metadata.ctime_ns != state.settled->ctime_ns;
  if (touched && now.len == state.file->size && is_reliable_local_filesystem(path, now.metadata)) state = {};
  return {};
}

}  // namespace zarvick
