/*
 * Lists the session logs as candidates and describes a session from a sample of its log. Discovery
 * offers the session logs alone, while the inventory expands each into the session's files. The
 * shallow read has to find the metadata first, because its session id decides which of the sampled
 * records belong to the session.
 */
#include "providers/muse/connector.h"

#include "ingest/content_text.h"
#include "ingest/source_files.h"
#include "providers/kit/sample_scan.h"
#include "providers/muse/descriptor.h"
#include "providers/muse/format.h"
#include "providers/muse/roots.h"
#include "transcript/locator.h"
#include "transcript/read.h"

namespace zarvick::muse {
namespace {

/// With a prompt and this many models, the rest of the head is not looked at.
constexpr size_t ENOUGH_MODELS = 2;

Result<Paths> session_logs(const ProviderContext& context) {
  return collect_muse_session_logs(sessions_root(context.roots.home), context.path_filter);
}

/// Answers whether the session is now described well enough.
bool note_opening_record(CatalogSession& session, const json::Value& record) {
  // A record from another stream counts as one of no known kind, so it adds neither a model nor a
  // prompt.
  const auto kind = is_in_stream(record, session.session_id) ? muse_record_kind(record) : std::nullopt;
  if (!kind) return false;
  if (const auto* step = std::get_if<ModelCompleted>(&*kind)) push_distinct_trimmed(session.models, step->model);
  const auto* run = std::get_if<RunStarted>(&*kind);
  if (run && !session.first_prompt) session.first_prompt = normalized_text(run->prompt);
  return session.first_prompt && session.models.size() >= ENOUGH_MODELS;
}

// The last activity is the time of the last record in the stream that has one, then the metadata's
// time, then the file's modification time.
CatalogSession describe(const SessionMetadata& metadata, const TranscriptSample& sample, const std::string& path) {
  const auto last_time = kit::find_last(sample, [&](const json::Value& record) {
    return is_in_stream(record, metadata.session_id) ? recorded_at_ms(record) : std::nullopt;
  });
  CatalogSession session{
      .source = std::string(SOURCE),
      .session_id = metadata.session_id,
      .cwd = metadata.workspace_root,
      .first_activity_ms = metadata.recorded_at_ms,
      .last_activity_ms = first_present(last_time, metadata.recorded_at_ms, file_modified_ms(path)),
      .agent_version = metadata.build_semver,
      .raw_path = path,
  };
  // Pushed ahead of the records, so the metadata's model comes first and counts towards
  // `ENOUGH_MODELS`: with a prompt, one other model is then enough.
  push_distinct_trimmed(session.models, metadata.model_id);
  // Called for its effect on `session`, not for its result. The search goes on while the predicate
  // answers false, and so stops once the description suffices.
  kit::find_first(sample, [&](const json::Value& record) { return note_opening_record(session, record); });
  return session;
}

}  // namespace

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  return {provider_root_from_path(sessions_root(context.roots.home))};
}

// The limit is ignored, so every log that passes the path filter is returned.
Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  return stamp_file_candidates(SOURCE, TRY(session_logs(context)));
}

Result<Candidates> Connector::inventory_candidates(const ProviderContext& context) {
  Paths paths;
  for (const std::string& log : TRY(session_logs(context))) {
    const auto files = list_muse_session_files(log);
    // Only a cancellation ends the inventory. After any other failure to list a session's files,
    // its main log is still included and the remaining sessions are still visited.
    if (!files && files.error().is(ErrorKind::Cancelled)) return fail(files.error());
    for (std::string& path : files.value_or(Paths{log})) paths.push_back(std::move(path));
  }
  return stamp_file_candidates(SOURCE, paths);
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  // Decided from the path alone, before the file is opened.
  if (is_subagent_log(candidate.locator)) return std::nullopt;
  const TranscriptSample sample = TRY(open_transcript_reader(context.counters, candidate.locator));
  const auto metadata = kit::find_first(sample, muse_record_envelope);
  // A log without metadata in its sample is no error; it just gets no catalog entry.
  if (!metadata) return std::nullopt;
  return describe(*metadata, sample, candidate.locator);
}

}  // namespace zarvick::muse
