/*
 * Builds the catalog's short view of one candidate from the first entries of its transcripts.
 * `read_shallow` decides by the locator: a database candidate is summarized over all windows of
 * its conversation, while a transcript file is combined with the index of its directory. Both
 * paths add to the counters of the context and end by putting a summary on a shallow session.
 */
#include <ranges>

#include "base/text.h"
#include "json/write.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/session_rows.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/events.h"
#include "providers/openclaw/legacy.h"
#include "providers/openclaw/messages.h"
#include "providers/openclaw/plugin.h"
#include "providers/openclaw/windows.h"
#include "sql/foreign.h"

namespace zarvick::openclaw {
namespace {

std::optional<std::string> first_entry_prompt(const json::Array& entries) {
  for (const auto& entry : entries) {
    if (auto prompt = entry_prompt(entry)) return prompt;
  }
  return std::nullopt;
}

std::vector<std::string> listed(TextView model) {
  return model ? std::vector{std::string(*model)} : std::vector<std::string>();
}

Result<json::Array> read_counted_head(AgentDatabase& database, const Session& window, ProviderCounters& counters) {
  ++counters.provider_queries;
  auto entries = TRY(read_header_events(database, window));
  // The entries arrive already parsed, so their size is measured by writing them out as JSON
  // again.
  for (const auto& entry : entries) counters.bytes_read += json::to_text(entry).size();
  counters.records_inspected += entries.size();
  return entries;
}

Result<kit::SessionSummary> summarize(AgentDatabase& database, const Conversation& conversation,
                                      ProviderCounters& counters) {
  counters.records_inspected += conversation.windows.size();
  // Checked before `back` is called on the windows below, which needs at least one.
  if (conversation.windows.empty()) return LABEL.invalid_record("conversation has no window");
  kit::SessionSummary summary{.activity = {conversation_start(conversation), conversation_latest(conversation)},
                              .title = conversation_title(conversation),
                              .models = listed(conversation.windows.back().model)};
  // Going from the newest window to the oldest lets one pass serve two rules. The working
  // directory is set once and so comes from the newest window that has one, while the prompt is
  // replaced by each older one found. With windows A, B and C, oldest first, and prompts in A and
  // C, the prompt of A remains.
  for (const auto& window : std::views::reverse(conversation.windows)) {
    const auto entries = TRY(read_counted_head(database, window, counters));
    if (!summary.cwd && !entries.empty()) summary.cwd = header_cwd(entries.front());
    summary.first_prompt = first_present(first_entry_prompt(entries), summary.first_prompt);
  }
  return summary;
}

Result<std::optional<CatalogSession>> capture_session(const ProviderContext& context,
                                                      const DiscoveryCandidate& candidate) {
  // The locator names only the database, so without a session id there is nothing to look up.
  if (!candidate.session_id_hint) return std::nullopt;
  ++context.counters.files_opened;
  ++context.counters.provider_queries;
  auto database = TRY(AgentDatabase::open(context.roots, candidate.locator));
  return sql::confirmed(database.connection, [&]() -> Result<std::optional<CatalogSession>> {
    const auto conversation = TRY(capture_window_session(database, *candidate.session_id_hint));
    // A conversation that is not found gives no session rather than an error.
    if (!conversation) return std::nullopt;
    auto summary = TRY(summarize(database, *conversation, context.counters));
    return kit::with_summary(kit::shallow_session(candidate, conversation->id), std::move(summary));
  });
}

Result<json::Array> read_first_records(const ProviderContext& context, std::string_view path) {
  ++context.counters.files_opened;
  const auto bytes = TRY(kit::read_rooted_file(context.roots, SOURCE, path));
  // Counts all the bytes that were read, whereas the records counted below are only those that
  // were parsed.
  context.counters.bytes_read += bytes.size();
  auto records = TRY(parse_transcript_records(bytes, HEAD_RECORDS)).records;
  context.counters.records_inspected += records.size();
  return records;
}

Result<std::optional<CatalogSession>> read_transcript(const ProviderContext& context,
                                                      const DiscoveryCandidate& candidate, LegacyIndexCache& indexes) {
  const auto& path = candidate.locator;
  const auto records = TRY(read_first_records(context, path));
  // The index belongs to the transcript's directory and comes from the plugin's cache, which is
  // shared between candidates.
  const auto index = TRY(indexes.get(context.roots, TRY(transcript_directory(path))));
  const auto& entry = index->entry_of(path);
  const auto label = TRY(root_label(context.roots, path));
  kit::SessionSummary summary{.cwd = header_cwd(records.front()),
                              .first_prompt = first_entry_prompt(records),
                              .title = owned(entry.title()),
                              .models = listed(entry.text("model"))};
  // The activity spans just the records parsed here, and one without a usable timestamp fails the
  // candidate.
  for (const auto& record : records) summary.activity.include(TRY(entry_timestamp_ms(record)));
  // The label "main" and the header id "abc" give "main:abc". `retire_transcript` strips the label
  // and colon again to find the native id, so both must keep this form.
  const auto id = fmt::format("{}:{}", label, TRY(FIELDS.required_text(records.front(), "id")));
  return kit::with_summary(kit::shallow_session(candidate, id), std::move(summary));
}

}  // namespace

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection*,
                                                           const DiscoveryCandidate& candidate) {
  if (is_database_locator(candidate.locator)) return capture_session(context, candidate);
  return read_transcript(context, candidate, indexes_);
}

}  // namespace zarvick::openclaw
