#include "store/schema/tables.h"

namespace zarvick {

// A session's usage summary, kept so that a usage call reads one row. A row is current while it exists: any write
// of an event that the summary reads deletes it, and the sync computes it again.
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
WHEN OLD.role = 'assistant' OR NEW.role = 'assistant' BEGIN
    DELETE FROM session_usage_totals WHERE source = OLD.source AND session_id = OLD.session_id;
    DELETE FROM session_usage_totals WHERE source = NEW.source AND session_id = NEW.session_id;
END;
)sql";

}  // namespace zarvick
