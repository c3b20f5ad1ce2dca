#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

// The view `session_requests` rebuilds model calls from assistant events, grouping them under the best request
// identity that they carry. Its variant counts tell where the rows of one request disagree.

namespace zarvick {

/// The key of the request that an event `e` belongs to: its best identity, after the name of the rule that chose it.
inline constexpr std::string_view REQUEST_KEY = R"sql(CASE
        WHEN NULLIF(e.request_id, '') IS NOT NULL THEN 'request-id:' || e.request_id
        WHEN e.source = 'codex' AND NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        WHEN NULLIF(e.provider_message_id, '') IS NOT NULL THEN 'provider-message-id:' || e.provider_message_id
        WHEN NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        ELSE 'record-id:' || e.message_id
    END)sql";

/// The name of the rule that chose the key.
inline constexpr std::string_view REQUEST_KEY_SOURCE = R"sql(CASE
        WHEN NULLIF(e.request_id, '') IS NOT NULL THEN 'request-id'
        WHEN e.source = 'codex' AND NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span'
        WHEN NULLIF(e.provider_message_id, '') IS NOT NULL THEN 'provider-message-id'
        WHEN NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span'
        ELSE 'record-id'
    END)sql";

/// The events `e` that belong to a request.
inline constexpr std::string_view REQUEST_EVENTS = R"sql(e.role = 'assistant'
  AND e.message_id IS NOT NULL
  AND e.message_id <> '')sql";

Result<void> recreate_session_requests_view(sql::Connection& store);

bool session_requests_view_is_current(const SchemaObjects& schema);

}  // namespace zarvick
