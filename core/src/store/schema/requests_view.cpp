/*
 * Builds the statement of the `session_requests` view, which groups a session's events into one
 * row per request, and tells whether a store holds exactly that statement. Recreating the view
 * makes the test true for a snapshot read afterwards.
 */
#include "store/schema/requests_view.h"

#include <fmt/format.h>

namespace zarvick {
namespace {

// Where a request's events disagree, MIN picks one value and the variants column shows it: models
// "a" and "b" give `model` "a" and `model_variants` 2. INDEXED BY makes queries of the view fail
// when that index is missing.
const std::string& session_requests_view() {
  // Compared byte for byte with the stored definition: changing one blank makes every existing store stale.
  static const std::string view = fmt::format(R"sql(CREATE VIEW session_requests AS
SELECT
    e.source AS source,
    e.session_id AS session_id,
    {0} AS request_key,
    {1} AS request_key_source,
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
WHERE {2}
GROUP BY e.source, e.session_id, {0})sql",
                                              REQUEST_KEY, REQUEST_KEY_SOURCE, REQUEST_EVENTS);
  return view;
}

}  // namespace

Result<void> recreate_session_requests_view(sql::Connection& store) {
  // The creation has no IF NOT EXISTS, so an older view of that name must go first.
  TRY(drop_object(store, ObjectType::View, "session_requests"));
  return store.execute_script(session_requests_view());
}

// A missing view has an empty definition, and so counts as stale.
bool session_requests_view_is_current(const SchemaObjects& schema) {
  return schema.definition(ObjectType::View, "session_requests") == session_requests_view();
}

}  // namespace zarvick
