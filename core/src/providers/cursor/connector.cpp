#include "providers/cursor/connector.h"

#include "ingest/content_text.h"
#include "ingest/source_files.h"
#include "providers/cursor/descriptor.h"
#include "providers/cursor/format.h"
#include "providers/cursor/roots.h"
#include "providers/kit/sample_scan.h"
#include "transcript/locator.h"
#include "transcript/read.h"

namespace zarvick::cursor {
namespace {

void note_opening_record(CatalogSession& session, const json::Value& record) {
  const Message message(record);
  // Only a role at the top of the record makes it the catalog's prompt.
  if (!session.first_prompt && record["role"] == "user") session.first_prompt = non_empty_owned_text(message.prompt());
  if (!session.first_activity_ms) session.first_activity_ms = message.time_ms();
  push_distinct_trimmed(session.models, message.body()["model"].string());
}

std::optional<int64_t> record_time(const json::Value& record) { return Message(record).time_ms(); }

std::optional<std::string> assistant_text(const json::Value& record) {
  const Message message(record);
  if (message.role() != "assistant") return std::nullopt;
  for (const std::string_view text : message.texts()) {
    if (!is_blank(text)) return non_empty_owned_text(text);
  }
  return std::nullopt;
}

}  // namespace

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  return {provider_root_from_path(projects_root(context.roots.home))};
}

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const TranscriptRef& transcript :
       TRY(discover_cursor_project(projects_root(context.roots.home), context.path_filter))) {
    for (DiscoveryCandidate& candidate : stamp_file_candidates(SOURCE, {&transcript.path, 1})) {
      candidate.session_id_hint = transcript.session_id;
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  if (!candidate.session_id_hint) return std::nullopt;
  const TranscriptSample sample = TRY(open_transcript_reader(context.counters, candidate.locator));
  CatalogSession session{
      .source = std::string(SOURCE),
      .session_id = *candidate.session_id_hint,
      .cwd = cursor_project_of(candidate.locator),
      .last_activity_ms = first_present(kit::find_last(sample, record_time), file_modified_ms(candidate.locator)),
      .last_assistant_text = kit::find_last(sample, assistant_text),
      .raw_path = candidate.locator,
  };
  for (const std::string_view line : sample.head_lines()) {
    if (const auto record = json::parse_json_value_lossy(line)) note_opening_record(session, *record);
  }
  return session;
}

}  // namespace zarvick::cursor
