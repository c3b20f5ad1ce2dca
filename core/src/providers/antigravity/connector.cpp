/*
 * Lists the conversations below the roots, reads a short summary of each from the head and the
 * tail of its transcript, and captures a transcript whole. Discovery hands out a locator, which
 * `read_shallow` and `capture` each resolve again, so a full transcript that has appeared since
 * the listing is the one they read.
 */
#include <algorithm>

#include "base/hash.h"
#include "base/number.h"
#include "base/path.h"
#include "json/write.h"
#include "providers/antigravity/plugin.h"
#include "providers/antigravity/roots.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"

namespace zarvick::antigravity {
namespace {

/// What one window of a transcript says of itself.
Result<kit::SessionSummary> summarize_window(const kit::ShallowFile& file, std::string_view window, bool cut) {
  // With `cut` set, a last line that the window breaks off is not held against the transcript.
  const auto records = TRY(parse_transcript(window, cut)).records;
  file.count_records(records.size());
  const auto steps = TRY(read_steps(records));
  kit::SessionSummary summary;
  for (const Step& step : steps) summary.activity.include(step.time_ms);
  // The first in file order, which need not have the lowest index. A prompt that failed or was
  // truncated is passed over for a later whole one.
  const auto prompt = std::ranges::find_if(
      steps, [](const Step& step) { return step.speaker == Role::User && step.is_done && !step.is_truncated; });
  // The text borrows from the records, which end with this function, so the summary needs its own
  // copy.
  if (prompt != steps.end()) summary.first_prompt = owned(prompt->text());
  return summary;
}

Result<kit::SessionSummary> summarize(const kit::ShallowFile& file) {
  const auto head = TRY(file.head());
  auto summary = TRY(summarize_window(file, head, file.exceeds_head()));
  // Of the tail only the last time is used; the first time and the first prompt come from the
  // head.
  const auto tail = TRY(summarize_window(file, TRY(file.last_lines()), false));
  // Steps need not be in order, so the tail may hold the earlier time: 500 in the head and 300 in
  // the tail give 500.
  summary.activity.last = max_present(summary.activity.last, tail.activity.last);
  // A step that is longer than both windows is still a conversation.
  if (summary.activity.last || kit::opens_a_record(head)) return summary;
  return LABEL.invalid_record("no complete timed steps in bounded transcript");
}

/// Whether more is to come of the transcript or of one of its steps. Fails for one that cannot be stored at all.
Result<bool> is_partial(const kit::Jsonl& transcript, std::string_view path) {
  const auto steps = TRY(read_steps(transcript.records));
  // A transcript without a single complete step is refused here, before anything is built from it.
  if (steps.empty()) return LABEL.invalid_record("no complete steps");
  if (file_name(path) == FULL_TRANSCRIPT && std::ranges::any_of(steps, &Step::is_truncated)) {
    return LABEL.invalid_record("full transcript declares truncation");
  }
  return transcript.partial || std::ranges::any_of(steps, &Step::is_open);
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& conversation : TRY(kit::subdirectories_of_roots(context, SOURCE))) {
    // Asked before the transcript is looked for, so a conversation that was not selected cannot
    // fail the listing with its error.
    if (!kit::is_selected(context, conversation)) continue;
    auto transcript = TRY(find_transcript(context.roots, conversation));
    if (transcript) candidates.push_back(std::move(*transcript));
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto path = TRY(preferred_transcript(context.roots, candidate.locator));
  auto summary = TRY(summarize(TRY(kit::ShallowFile::open(context, SOURCE, path))));
  const auto session_id = TRY(session_id_of(context.roots, path));
  // Without a store there is nothing to compare with. With one, a collision fails the read before
  // a session is built.
  if (store) TRY(check_stored_transcript(*store, session_id, path));
  auto session = kit::with_summary(kit::shallow_session(candidate, session_id), std::move(summary));
  // The path that was read, which differs from the candidate's locator when that names the compact
  // transcript and a full one exists.
  session.raw_path = path;
  return session;
}

Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  const auto path = TRY(preferred_transcript(roots, locator));
  const auto bytes = TRY(kit::read_rooted_file(roots, SOURCE, path));
  auto transcript = TRY(parse_transcript(bytes));
  const bool partial = TRY(is_partial(transcript, path));
  // The id depends on the path alone, so it stays the same whichever of the two transcripts was
  // read.
  const auto session_id = TRY(session_id_of(roots, path));

  const size_t count = transcript.records.size();
  json::Object payload{{"sid", session_id}, {"path", path}, {"partial", partial}};
  payload.set("rows", std::move(transcript.records));
  return ProviderSnapshot{.fingerprint = json::fingerprint(json::Array{session_id, file_name(path), sha256_hex(bytes)}),
                          .files = {path},
                          .payload = std::move(payload),
                          .bytes = bytes.size(),
                          .records = count};
}

}  // namespace zarvick::antigravity
