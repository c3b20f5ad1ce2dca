/*
 * Builds the query that lists a session's requests page by page, and judges the usage of one
 * request. The judgement first turns the variant counts into doubts, then reads the token text
 * with the reader of the request's source. The requests page and the usage summary both go through
 * it, so they judge a request alike.
 */
#include "session_usage/request_row.h"

#include "json/parse.h"
#include "source/table.h"

namespace zarvick {
namespace {

const UsageSemantics* usage_semantics(SourceTable sources, std::string_view source) {
  const SourceDescriptor* descriptor = find_source_descriptor(sources, source);
  return descriptor ? descriptor->usage : nullptr;
}

// Parsing comes first, so a text that is not JSON counts as malformed even when the source is
// unknown too.
UsageReading normalize_usage_text(const UsageSemantics* semantics, std::string_view token_json) {
  const auto usage = json::parse(token_json);
  if (!usage) return fail(UsageError::Malformed);
  if (!semantics) return fail(UsageError::UnknownSource);
  return semantics->read(*usage);
}

std::vector<UsageWarning> doubts_about(const RequestUsageFacts& request, const UsageSemantics* semantics) {
  std::vector<UsageWarning> doubts;
  if (request.request_key_source == RequestKeySource::RecordId && semantics && semantics->requests_carry_identity) {
    doubts.push_back(UsageWarning::UnresolvedRequestIdentity);
  }
  if (request.model_variants > 1) doubts.push_back(UsageWarning::AmbiguousModel);
  if (request.provider_variants > 1) doubts.push_back(UsageWarning::AmbiguousProvider);
  if (request.usage_variants > 1) doubts.push_back(UsageWarning::AmbiguousUsageCopies);
  return doubts;
}

}  // namespace

sql::Query select_requests(SessionKey session, std::optional<EventCursor> after) {
  sql::Query query(fmt::format("SELECT {} FROM session_requests", SessionRequestRow::FIELD_NAMES));
  query.add(" WHERE source = ? AND session_id = ?", session.source, session.session_id);
  // The pair is compared as the rows are ordered: after (100, 7) comes (100, 8), and (100, 7) is
  // not given twice.
  if (after) query.add(" AND (first_ts_ms, id) > (?, ?)", after->ts_ms, after->id);
  return query.add(" ORDER BY first_ts_ms, id");
}

RequestUsageEvaluation evaluate_request_usage(SourceTable sources, const RequestUsageFacts& request) {
  const UsageSemantics* semantics = usage_semantics(sources, request.source);
  RequestUsageEvaluation evaluation{.diagnostics = doubts_about(request, semantics)};
  // Rows that disagree leave no single usage to read, and the doubt is already noted. A request
  // without token text gets neither usage nor error.
  if (request.usage_variants > 1 || !request.token_json) return evaluation;

  if (const auto usage = normalize_usage_text(semantics, *request.token_json)) {
    evaluation.usage = *usage;
    // Not null here, since reading fails without semantics.
    evaluation.accounting = semantics->accounting;
  } else {
    evaluation.diagnostics.push_back(UsageWarning::UnnormalizableUsage);
    evaluation.usage_error = usage.error();
  }
  return evaluation;
}

}  // namespace zarvick
