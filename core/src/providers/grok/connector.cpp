/*
 * Finds Grok sessions by their chat histories and reads a short catalog entry for each. The
 * locator is the chat history, and its directory leads to the summary and the updates stream.
 * Without a session id in the summary there is no entry; the other two files may be missing and
 * only add times and the first prompt.
 */
#include "providers/grok/connector.h"

#include "base/file.h"
#include "ingest/source_files.h"
#include "providers/grok/chat.h"
#include "providers/grok/descriptor.h"
#include "providers/grok/listing.h"
#include "providers/grok/roots.h"
#include "providers/grok/summary.h"
#include "providers/grok/updates.h"
#include "providers/kit/fields.h"
#include "providers/kit/sample_scan.h"
#include "transcript/read.h"

namespace zarvick::grok {
namespace {

void count_file(ProviderCounters& counters, std::string_view path) {
  ++counters.files_opened;
  // A failed stat leaves the byte count as it is, because counting must not make the read fail.
  if (const auto status = stat_path(path)) counters.bytes_read += status->size;
}

Result<kit::TimeSpan> read_update_times(ProviderCounters& counters, std::string_view path) {
  const auto status = TRY(with_context(unless_not_found(stat_path(path)), "stat {}", utf8_lossy(path)));
  // A missing stream, or one that is no regular file, gives an empty span, and the caller turns to
  // the summary's times. Other stat errors are passed on.
  if (!status || !status->is_regular()) return kit::TimeSpan();
  const TranscriptSample sample = TRY(open_transcript_reader(counters, path));
  return kit::TimeSpan{kit::find_first(sample, grok_update_time), kit::find_last(sample, grok_update_time)};
}

Result<std::optional<std::string>> read_first_prompt(ProviderCounters& counters, std::string_view chat_history) {
  if (!is_regular_file(chat_history)) return std::nullopt;
  return kit::find_first(TRY(open_transcript_reader(counters, chat_history)), catalog_prompt);
}

}  // namespace

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  return {provider_root_from_path(sessions_root(context.roots.home))};
}

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  const Paths paths = TRY(collect_grok_chat_histories(sessions_root(context.roots.home), context.path_filter));
  return stamp_file_candidates(SOURCE, paths, stamp_session_memoised);
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  const SessionDirectory directory(candidate.locator);
  const Summary summary = TRY(read_summary(directory));
  // read_summary takes no counters, so its file is counted here, and only if it yielded a
  // document.
  if (summary.document.is_present()) count_file(context.counters, directory.path(SUMMARY_FILE));
  if (!summary.session_id) return std::nullopt;

  const kit::TimeSpan updates = TRY(read_update_times(context.counters, directory.path(UPDATES_FILE)));
  // Activity times prefer the stream, then the summary. Only the last one can fall back on the
  // file's modification time, which would say nothing about the start.
  CatalogSession session{
      .source = std::string(SOURCE),
      .session_id = *summary.session_id,
      .cwd = summary.cwd,
      .git_branch = summary.git_branch,
      .first_activity_ms = first_present(updates.first, summary.created_ms),
      .last_activity_ms = first_present(updates.last, summary.updated_ms, file_modified_ms(candidate.locator)),
      .title = summary.title,
      .session_kind = summary.session_kind,
      .raw_path = candidate.locator,
  };
  session.first_prompt = TRY(read_first_prompt(context.counters, candidate.locator));
  // The model under info wins over the one at the top level.
  push_distinct_trimmed(session.models, summary.document["info"]["model"].or_else(summary.document["model"]).string());
  return session;
}

}  // namespace zarvick::grok
