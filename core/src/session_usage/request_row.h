#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "session_usage/reported_usage.h"
#include "source/descriptor.h"
#include "source/usage.h"
#include "sql/query.h"
#include "store/page.h"
#include "store/session_identity.h"

// A request is one call of the model: the assistant events that the view `session_requests` groups together.

namespace zarvick {

/// The best identity that a request's rows carry.
enum class RequestKeySource : uint8_t { RequestId, ProviderMessageId, RequestSpan, RecordId };
ENUM_NAMES(RequestKeySource, "request-id", "provider-message-id", "request-span", "record-id")

/// What the evaluation of a request's usage reads of it. A variant count above 1 says only that its events disagree.
struct RequestUsageFacts {
  std::string_view source;
  RequestKeySource request_key_source = RequestKeySource::RecordId;
  int64_t provider_variants = 0;
  int64_t model_variants = 0;
  std::optional<std::string_view> token_json;
  int64_t usage_variants = 0;
};

/// A row of the view. A `_variants` column counts the different values that the request's events hold.
struct SessionRequestRow {
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::string request_key;
  RequestKeySource request_key_source = RequestKeySource::RecordId;
  /// A JSON array of texts.
  std::optional<std::string> message_ids;
  std::optional<std::string> provider;
  int64_t provider_variants = 0;
  std::optional<std::string> model;
  int64_t model_variants = 0;
  int64_t first_ts_ms = 0;
  int64_t last_ts_ms = 0;
  std::optional<std::string> token_json;
  int64_t usage_variants = 0;
  bool has_thinking = false;
  int64_t event_count = 0;

  RECORD_FIELDS(id, source, session_id, request_key, request_key_source, message_ids, provider, provider_variants,
                model, model_variants, first_ts_ms, last_ts_ms, token_json, usage_variants, has_thinking, event_count)
  EventCursor cursor() const { return {first_ts_ms, id}; }
  /// Good while the row is.
  RequestUsageFacts usage_facts() const {
    return {source, request_key_source, provider_variants, model_variants, token_json, usage_variants};
  }
};

/// Selects the session's requests after the cursor, by first time and then id.
sql::Query select_requests(SessionKey session, std::optional<EventCursor> after = std::nullopt);

struct RequestUsageEvaluation {
  std::optional<UsageTotals> usage;
  /// Meaningful with `usage`.
  UsageAccounting accounting = UsageAccounting::PerRequest;
  /// In the order raised.
  std::vector<UsageWarning> diagnostics;
  std::optional<UsageError> usage_error;
};

/// Judges whether the request's events agree, and reads its usage with its source's reader. Never fails: every
/// problem is part of the answer.
RequestUsageEvaluation evaluate_request_usage(SourceTable sources, const RequestUsageFacts& request);

}  // namespace zarvick
