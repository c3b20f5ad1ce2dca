/*
 * Assembles one Session from the files in its directory, starting from the path of the chat
 * history. The summary comes first because it supplies the id and usually the origin; the update
 * stream and the chat follow, and models and activity times are derived from both. Sidecar markers
 * are read after that, since the signals take their date from the last activity. The first step
 * that fails ends the whole parse.
 */
#include "providers/grok/session.h"

#include <algorithm>

#include "base/file.h"
#include "base/number.h"
#include "ingest/content_text.h"
#include "ingest/source_files.h"
#include "json/parse.h"
#include "providers/grok/fields.h"
#include "providers/kit/fields.h"
#include "transcript/read.h"

namespace zarvick::grok {
namespace {

/// When the session began and with which model.
struct Origin {
  std::optional<int64_t> created_ms;
  std::optional<std::string> model;
};

Result<Origin> read_origin(const SessionDirectory& directory, const Summary& summary) {
  // A summary settles the origin by itself, even if it lacks a time or a model; the event lines
  // are consulted only without one.
  if (summary.document.is_present()) return Origin{summary.created_ms, owned(summary.model())};
  Origin origin;
  if (is_directory(directory.path(EVENTS_FILE))) return origin;
  for (const std::string& line : TRY(directory.first_event_lines())) {
    const json::Value event = json::parse_or_absent(trim(line));
    // Keeps the earliest time of the lines but the first model found. A line that is no JSON reads
    // as absent and adds neither.
    origin.created_ms = min_present(origin.created_ms, grok_time_sec_or_ms(event["ts"]));
    if (!origin.model) origin.model = first_string_field(event, {"model_id"});
  }
  return origin;
}

Result<void> read_updates(Session& session, std::string_view path) {
  // A missing stream is normal and only leaves the flag false, while any other read error fails
  // the session. The chat history gets no such allowance below.
  const auto text =
      TRY(with_context(unless_not_found(read_transcript_text(path)), "read Grok updates {}", utf8_lossy(path)));
  if (text) session.updates = TRY(parse_grok_updates(*text, path));
  session.has_updates_stream = text.has_value();
  return {};
}

Result<void> read_chat(Session& session, std::string_view path) {
  const std::string text = TRY(with_context(read_transcript_text(path), "read Grok chat history {}", session.raw_path));
  return for_each_record(text, path,
                         [&](const json::Value& record) { session.messages.push_back(grok_chat_message(record)); });
}

void note_assistant(Session& session, const Origin& origin) {
  for (const ChatMessage& message : session.messages) {
    const auto* assistant = std::get_if<AssistantMessage>(&message.body);
    if (!assistant) continue;
    // Later messages overwrite earlier ones, but one without text leaves the last text in place.
    if (assistant->text) session.last_assistant_text = normalized_text(*assistant->text);
    push_distinct_trimmed(session.models, assistant->model);
  }
  for (const UpdateTurn& turn : session.updates.turns) push_distinct_trimmed(session.models, turn.model);
  // The origin's model is a fallback, used only when neither the chat nor the turns name one.
  if (session.models.empty()) push_distinct_trimmed(session.models, origin.model);
}

void note_activity(Session& session) {
  kit::TimeSpan chat;
  for (const ChatMessage& message : session.messages) chat.include(message.timestamp_ms);
  // Times from the update stream win over those of the chat. The last activity never precedes the
  // first: with no stream or chat times, a creation at 500 and a summary update at 300, both
  // become 500.
  const auto last = first_present(session.updates.last_ms, chat.last, session.summary.updated_ms);
  session.first_activity_ms = first_present(session.updates.first_ms, chat.first).value_or(session.created_ms);
  session.last_activity_ms = std::max(session.first_activity_ms, last.value_or(session.created_ms));
}

}  // namespace

Result<Session> parse_grok_session(std::string_view chat_history) {
  const SessionDirectory directory(chat_history);
  // Leaving an initialiser through TRY would leak the members already built, so the summary is read first.
  Summary summary = TRY(read_summary(directory));
  Session session{.raw_path = utf8_lossy(chat_history), .summary = std::move(summary)};
  session.id = session.summary.session_id.value_or("unknown");
  const Origin origin = TRY(read_origin(directory, session.summary));
  // The file's modification time stands in for an unknown creation time, and 0 for both.
  session.created_ms = origin.created_ms ? *origin.created_ms : file_modified_ms(chat_history).value_or(0);

  TRY(read_updates(session, directory.path(UPDATES_FILE)));
  TRY(read_chat(session, chat_history));
  note_assistant(session, origin);
  note_activity(session);
  session.markers = TRY(read_sidecar_markers(directory, session.last_activity_ms));
  session.subagents = TRY(read_subagent_files(directory));
  return session;
}

}  // namespace zarvick::grok
