#include "store/schema/tables.h"

namespace zarvick {

// A session's usage summary, kept so that a usage call reads one row. A row is current while it exists: any write
// that changes an event the summary reads deletes it, and the sync computes it again. A rewrite that changes nothing
// keeps it, so that every deletion comes with a change that the change feed records.
constexpr std::string_view USAGE_TOTALS_SCRIPT = R"sql(
CREATE TABLE IF NOT EXISTS session_usage_totals (
    source TEXT NOT NULL,
    session_id TEXT NOT NULL,
    format INTEGER NOT NULL,
    summary_json TEXT NOT NULL,
    PRIMARY KEY (source, session_id)
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS session_usage_totals_insert AFTER INSERT ON session_events
WHEN NEW.role = 'assistant' BEGIN
    DELETE FROM session_usage_totals WHERE source = NEW.source AND session_id = NEW.session_id;
END;

CREATE TRIGGER IF NOT EXISTS session_usage_totals_delete AFTER DELETE ON session_events
WHEN OLD.role = 'assistant' BEGIN
    DELETE FROM session_usage_totals WHERE source = OLD.source AND session_id = OLD.session_id;
END;

CREATE TRIGGER IF NOT EXISTS session_usage_totals_update
AFTER UPDATE OF source, session_id, role, message_id, request_id, provider_message_id, request_span, ts_ms, model,
    provider, token_json ON session_events
WHEN (OLD.role = 'assistant' OR NEW.role = 'assistant') AND (OLD.source IS NOT NEW.source
    OR OLD.session_id IS NOT NEW.session_id OR OLD.role IS NOT NEW.role OR OLD.message_id IS NOT NEW.message_id
    OR OLD.request_id IS NOT NEW.request_id OR OLD.provider_message_id IS NOT NEW.provider_message_id
    OR OLD.request_span IS NOT NEW.request_span OR OLD.ts_ms IS NOT NEW.ts_ms OR OLD.model IS NOT NEW.model
    OR OLD.provider IS NOT NEW.provider OR OLD.token_json IS NOT NEW.token_json) BEGIN
    DELETE FROM session_usage_totals WHERE source = OLD.source AND session_id = OLD.session_id;
    DELETE FROM session_usage_totals WHERE source = NEW.source AND session_id = NEW.session_id;
END;
)sql";

}  // namespace zarvick
