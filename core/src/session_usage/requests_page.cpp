/*
 * Builds one page of a session's requests, each with its judged usage and the tool-use ids of its
 * messages. The rows of the page become entries first, and one query over the session's tool calls
 * then fills in the ids for all the entries together. Both reads run inside one consistent block.
 * An unreadable row fails the page, while a usage problem is only noted in its entry.
 */
#include "session_usage/requests_page.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_map>

#include "sql/consistently.h"

namespace zarvick {
namespace {

using Texts = std::vector<std::string>;
using ToolUseIds = std::unordered_map<std::string_view, Texts>;

// Ends in one of three ways: usage alone, no usage with an error name, or no usage and no error
// when the evaluation had none to give. Doubts are carried over in each case.
void set_usage(RequestEntry& entry, RequestUsageEvaluation evaluation) {
  entry.diagnostics = std::move(evaluation.diagnostics);
  if (evaluation.usage_error) entry.usage_error = name_of(*evaluation.usage_error);
  if (!evaluation.usage) return;
  entry.usage = report_usage(*evaluation.usage, evaluation.accounting);
  if (entry.usage) return;
  // The evaluation did give usage here, so its own error is absent and this name overwrites
  // nothing.
  entry.usage_error = "USAGE_COUNT_NOT_REPRESENTABLE";
  entry.diagnostics.push_back(UsageWarning::CountNotRepresentable);
}

Result<RequestEntry> build_request_entry(SourceTable sources, const SessionRequestRow& row) {
  // Absent ids are read as an empty list.
  auto message_ids = TRY(with_context(json::parse_as<Texts>(row.message_ids.value_or("[]")), "reading message_ids"));
  RequestEntry entry{.id = row.id,
                     .source = row.source,
                     .session_id = row.session_id,
                     .request_key = row.request_key,
                     .request_key_source = row.request_key_source,
                     .message_ids = std::move(message_ids),
                     .model = row.model,
                     .provider = row.provider,
                     .first_ts_ms = row.first_ts_ms,
                     .last_ts_ms = row.last_ts_ms,
                     .has_thinking = row.has_thinking,
                     .event_count = row.event_count};
  set_usage(entry, evaluate_request_usage(sources, row.usage_facts()));
  return entry;
}

/// The tool-use ids of each message that the requests have, in the order of the calls.
Result<ToolUseIds> request_tool_use_ids(sql::Connection& store, SessionKey session,
                                        std::span<const RequestEntry> requests) {
  // The keys are views into the entries' message ids, so those strings must neither move nor
  // change while the map is in use.
  ToolUseIds by_message;
  for (const RequestEntry& request : requests) {
    // A message that two requests share gets one slot.
    for (const std::string& message_id : request.message_ids) by_message.try_emplace(message_id);
  }
  // Without messages there is nothing to match, and the query is spared.
  if (by_message.empty()) return by_message;

  auto calls = TRY(store.query(
      "SELECT message_id, tool_use_id FROM tool_calls WHERE source = ? AND session_id = ? AND message_id IS NOT NULL "
      "ORDER BY ts_ms, id",
      session.source, session.session_id));
  while (TRY(calls.next())) {
    const auto [message_id, tool_use_id] = TRY(calls.read<std::string_view, std::string_view>());
    // The query gives the calls of the whole session, so those of messages outside this page are
    // dropped. The id is copied into a string before the next row is read.
    if (const auto found = by_message.find(message_id); found != by_message.end())
      found->second.emplace_back(tool_use_id);
  }
  return by_message;
}

Result<void> add_tool_use_ids(sql::Connection& store, SessionKey session, std::span<RequestEntry> requests) {
  const auto by_message = TRY(request_tool_use_ids(store, session, requests));
  for (RequestEntry& request : requests) {
    for (const std::string& message_id : request.message_ids) {
      // The lookup finds each message, because the map was filled from these same requests. The
      // ids are copied and not moved, since another request may name the same message.
      std::ranges::copy(by_message.at(message_id), std::back_inserter(request.tool_use_ids));
    }
  }
  return {};
}

}  // namespace

Result<RequestsPage> session_requests_page(sql::Connection& store, SourceTable sources, SessionKey session,
                                           int64_t limit, std::optional<EventCursor> after) {
  return sql::consistently(store, [&]() -> Result<RequestsPage> {
    const auto rows = TRY(read_page<SessionRequestRow>(store, select_requests(session, after), limit));
    RequestsPage page{.source = std::string(session.source),
                      .session_id = std::string(session.session_id),
                      .next_cursor = rows.next_cursor};
    for (const SessionRequestRow& row : rows.rows) page.requests.push_back(TRY(build_request_entry(sources, row)));
    TRY(add_tool_use_ids(store, session, page.requests));
    return page;
  });
}

}  // namespace zarvick
