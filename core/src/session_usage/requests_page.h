#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "json/record.h"
#include "session_usage/reported_usage.h"
#include "session_usage/request_row.h"
#include "source/descriptor.h"
#include "sql/connection.h"
#include "store/page.h"
#include "store/session_identity.h"

namespace zarvick {

struct RequestEntry {
  /// The least id of its events.
  int64_t id = 0;
  std::string source;
  std::string session_id;
  std::string request_key;
  RequestKeySource request_key_source = RequestKeySource::RecordId;
  std::vector<std::string> message_ids;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  int64_t first_ts_ms = 0;
  int64_t last_ts_ms = 0;
  std::optional<ReportedUsage> usage;
  /// The name of a `UsageError`, or "USAGE_COUNT_NOT_REPRESENTABLE".
  TextView usage_error;
  /// Of the calls that its messages made.
  std::vector<std::string> tool_use_ids;
  bool has_thinking = false;
  int64_t event_count = 0;
  std::vector<UsageWarning> diagnostics;

  RECORD_FIELDS(id, source, session_id, request_key, request_key_source, message_ids, model, provider, first_ts_ms,
                last_ts_ms, usage, usage_error, tool_use_ids, has_thinking, event_count, diagnostics)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

struct RequestsPage {
  uint32_t contract_version = USAGE_CONTRACT_VERSION;
  std::string source;
  std::string session_id;
  std::vector<RequestEntry> requests;
  /// Its time is a request's first.
  std::optional<EventCursor> next_cursor;

  RECORD_FIELDS(contract_version, source, session_id, requests, next_cursor)
  static constexpr json::Form JSON_FORM{.camel_case = true};
};

/// The session's requests by first time and then id, from one state of the store. `limit` is clamped by `page_size`.
Result<RequestsPage> session_requests_page(sql::Connection& store, SourceTable sources, SessionKey session,
                                           int64_t limit, std::optional<EventCursor> after);

}  // namespace zarvick
