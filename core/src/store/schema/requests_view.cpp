#include "store/schema/requests_view.h"

namespace zarvick {
namespace {

// Compared byte for byte with the stored definition: changing one blank makes every existing store stale.
constexpr std::string_view SESSION_REQUESTS_VIEW = R"sql(CREATE VIEW session_requests AS
SELECT
    e.source AS source,
    e.session_id AS session_id,
    CASE
        WHEN NULLIF(e.request_id, '') IS NOT NULL THEN 'request-id:' || e.request_id
        WHEN e.source = 'codex' AND NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        WHEN NULLIF(e.provider_message_id, '') IS NOT NULL THEN 'provider-message-id:' || e.provider_message_id
        WHEN NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        ELSE 'record-id:' || e.message_id
    END AS request_key,
    CASE
        WHEN NULLIF(e.request_id, '') IS NOT NULL THEN 'request-id'
        WHEN e.source = 'codex' AND NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span'
        WHEN NULLIF(e.provider_message_id, '') IS NOT NULL THEN 'provider-message-id'
        WHEN NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span'
        ELSE 'record-id'
    END AS request_key_source,
    json_group_array(DISTINCT e.message_id) AS message_ids,
    MIN(e.provider) AS provider,
    COUNT(DISTINCT e.provider) AS provider_variants,
    MIN(e.id) AS id,
    MIN(e.ts_ms) AS first_ts_ms,
    MAX(e.ts_ms) AS last_ts_ms,
    MIN(e.model) AS model,
    COUNT(DISTINCT e.model) AS model_variants,
    MIN(e.token_json) AS token_json,
    COUNT(DISTINCT e.token_json) AS usage_variants,
    MAX(e.kind = 'thinking') AS has_thinking,
    COUNT(*) AS event_count
FROM session_events e INDEXED BY idx_session_events_source_page
WHERE e.role = 'assistant'
  AND e.message_id IS NOT NULL
  AND e.message_id <> ''
GROUP BY e.source, e.session_id, CASE
        WHEN NULLIF(e.request_id, '') IS NOT NULL THEN 'request-id:' || e.request_id
        WHEN e.source = 'codex' AND NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        WHEN NULLIF(e.provider_message_id, '') IS NOT NULL THEN 'provider-message-id:' || e.provider_message_id
        WHEN NULLIF(e.request_span, '') IS NOT NULL THEN 'request-span:' || e.request_span
        ELSE 'record-id:' || e.message_id
    END)sql";

}  // namespace

Result<void> recreate_session_requests_view(sql::Connection& store) {
  TRY(drop_object(store, ObjectType::View, "session_requests"));
  return store.execute_script(SESSION_REQUESTS_VIEW);
}

bool session_requests_view_is_current(const SchemaObjects& schema) {
  return schema.definition(ObjectType::View, "session_requests") == SESSION_REQUESTS_VIEW;
}

}  // namespace zarvick
