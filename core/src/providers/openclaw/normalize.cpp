/*
 * Turns the captured events of one window into store rows and a summary. `normalize_transcript`
 * checks the header and writes its marker, then hands the other events in order to a single
 * `Normalizer`, which makes turns of conversation messages and markers of the rest. The order
 * matters, because each user message decides whether the replies after it may be dismissed as
 * heartbeat acknowledgements. The first error or a cancelled sweep ends the run, by which time
 * earlier events have already added their rows.
 */
#include "providers/openclaw/normalize.h"

#include "base/cancellation.h"
#include "base/text.h"
#include "json/write.h"
#include "providers/kit/content_blocks.h"
#include "providers/kit/pi_family/format.h"
#include "providers/openclaw/conversation.h"
#include "providers/openclaw/format.h"
#include "providers/openclaw/messages.h"

namespace zarvick::openclaw {
namespace {

/// The members of a message that have no column, and are kept in a marker.
constexpr std::string_view METADATA_MEMBERS[] = {"__openclaw",
                                                 "idempotencyKey",
                                                 "openclawDelivery",
                                                 "openclawDeliveryMirror",
                                                 "openclawDisplayContent",
                                                 "openclawStreamFallback",
                                                 "provenance",
                                                 "excludeFromContext",
                                                 "diagnostics",
                                                 "errorMessage",
                                                 "responseModel",
                                                 "supersedesEntryId"};

json::Value archive_metadata(const std::optional<ColdArchive>& cold) {
  if (!cold) return nullptr;
  return json::Object{{"name", cold->name},
                      {"storage", cold->storage},
                      {"archived_at_ms", cold->archived_at},
                      {"event_count", cold->event_count}};
}

json::Object session_metadata(const Session& window, const json::Value& header) {
  json::Object metadata{{"header", header},
                        {"native_session_id", window.native_id},
                        {"agent_id", window.agent_id},
                        {"session_key", window.session_key},
                        {"channel", window.channel},
                        {"window_channel", window.window_channel},
                        {"account_id", window.account_id},
                        {"chat_type", window.chat_type},
                        {"session_scope", window.scope},
                        {"window_reason", window.reason},
                        {"previous_session_id", window.previous_session_id},
                        {"parent_session_key", window.parent_session_key},
                        {"spawned_by", window.spawned_by},
                        {"created_via", window.created_via},
                        {"agent_harness_id", window.harness},
                        {"model_provider", window.model_provider},
                        {"model", window.model},
                        {"status", window.status},
                        {"ended_at_ms", window.ended},
                        {"schema_version", window.schema_version},
                        {"cold_archive", archive_metadata(window.cold)}};
  // Set for legacy files alone, so a window from a database is known by the lack of this key.
  if (window.legacy) metadata.set("layout", "jsonl");
  return metadata;
}

// Gathers what would otherwise be lost about a message. The result is empty for an ordinary
// message on the active branch, and `add_message` relies on that to write no marker. A plain user
// message on another branch gives just `active_branch` set to false.
json::Object message_metadata(const json::Value& message, bool active) {
  json::Object metadata;
  for (const auto name : METADATA_MEMBERS) {
    if (message[name].is_present()) metadata.set(name, message[name]);
  }
  if (!active) metadata.set("active_branch", false);
  // `add_reply` leaves this usage out of the event by the same test, `usage_counts`. The two must
  // stay in step, or usage would be either lost or kept in both places.
  if (message["role"] == "assistant" && message["usage"].is_present() && !usage_counts(message)) {
    metadata.set("uncounted_usage", message["usage"]);
  }
  return metadata;
}

/// A record after the header, with what each of them has.
struct Entry {
  // The record and the id are borrowed from the event, so an `Entry` must not outlive the call of
  // `add` that made it.
  const json::Value& record;
  std::string_view id;
  int64_t time_ms;
  bool active;
};

// Carries the state that runs from one event to the next, so each window needs its own, fed in
// transcript order.
class Normalizer {
 public:
  // The window must hold at least one event, since the first is read for the working directory;
  // `normalize_transcript` has checked this by then. `prior_user_prompt` stands in for the user
  // message that a shortened window no longer shows.
  Normalizer(const Session& window, std::string_view call_id_suffix, kit::SessionRows& rows,
             kit::SessionSummary& summary)
      : blocks_{.fields = FIELDS,
                .tool_call = "toolCall",
                .arguments = "arguments",
                .target = "path",
                .call_id_suffix = call_id_suffix,
                .control_kind_on_text_only = true},
        rows_(rows),
        summary_(summary),
        cwd_(header_cwd(window.events.front().entry)),
        answers_real_prompt_(window.prior_user_prompt) {}

  Result<void> add(const Event& event) {
    const auto& record = event.entry;
    // An entry without an id or a usable timestamp fails the whole window, whatever its type.
    const Entry entry{record, TRY(FIELDS.required_text(record, "id")), TRY(entry_timestamp_ms(record)), event.active};
    // This comes before the type is looked at, so markers and entries off the active branch widen
    // the activity too.
    summary_.activity.include(entry.time_ms);
    const auto type = TRY(FIELDS.required_text(record, "type"));
    if (type == "message") return add_message(entry, record["message"]);
    add_marker(entry, entry.id, type, record);
    return {};
  }

 private:
  void add_marker(const Entry& entry, std::string_view uid, std::string_view kind, const json::Value& payload) {
    rows_.add_marker({.marker_uid = uid,
                      .ts_ms = entry.time_ms,
                      .message_id = entry.id,
                      .parent_id = entry.record["parentId"].string(),
                      .kind = kind,
                      .text = entry.record["summary"].string()},
                     payload);
  }

  Result<void> add_message(const Entry& entry, const json::Value& message) {
    const auto role_name = TRY(FIELDS.required_text(message, "role"));
    if (auto metadata = message_metadata(message, entry.active); !metadata.empty()) {
      // The prefix keeps this uid apart from the plain entry id used below. A message "m1" whose
      // role is not part of the conversation can thus have two markers, "message:m1" and "m1".
      add_marker(entry, fmt::format("message:{}", entry.id), "message_metadata", std::move(metadata));
    }
    if (const auto role = kit::pi_family::conversation_role(message)) return add_turn(entry, *role, message);
    // The marker takes the role as its kind and the whole record as its payload, so nothing of the
    // message is dropped.
    add_marker(entry, entry.id, role_name, entry.record);
    return {};
  }

  Result<void> add_turn(const Entry& entry, Role role, const json::Value& message) {
    // The event is dated by `message_time`, while the markers of the same entry use
    // `entry.time_ms`.
    const auto ts_ms = TRY(kit::pi_family::message_time(FIELDS, entry.record));
    const SessionEventRow event{.project = cwd_,
                                .cwd = cwd_,
                                .message_id = entry.id,
                                .parent_id = entry.record["parentId"].string(),
                                .ts_ms = ts_ms,
                                .role = role,
                                .model = message["model"].string(),
                                .provider = message["provider"].string(),
                                .stop_reason = message["stopReason"].string(),
                                .raw_kind = "message"};
    if (role == Role::ToolResult) return add_tool_result(event, message);
    return role == Role::User ? add_prompt(event, message) : add_reply(event, message);
  }

  Result<void> add_prompt(SessionEventRow event, const json::Value& message) {
    // Remembered until the next user message, so it also governs replies that come after tool
    // calls and their results.
    answers_real_prompt_ = !is_synthetic(message);
    if (!answers_real_prompt_) event.control_kind = ControlKind::Synthetic;
    TRY(kit::add_content_blocks(rows_, blocks_, event, message["content"]));
    const auto prompt = kit::content_text(message["content"]);
    // A gateway prompt still has its events, marked as synthetic, but is not listed as a prompt. A
    // typed message without text, such as a lone image, adds no prompt either, yet the replies to
    // it count as real.
    if (answers_real_prompt_ && !prompt.empty()) rows_.add_prompt(prompt, event.ts_ms, cwd_);
    return {};
  }

  Result<void> add_reply(SessionEventRow event, const json::Value& message) {
    const auto usage = usage_counts(message) ? std::optional(json::to_text(message["usage"])) : std::nullopt;
    event.token_json = usage;
    event.provider_message_id = non_blank(message["responseId"].string());
    TRY(kit::add_content_blocks(rows_, blocks_, event, message["content"]));
    auto text = kit::content_text(message["content"]);
    // After a heartbeat prompt, a reply of "HEARTBEAT_OK" leaves the last assistant text as it
    // was. After a typed prompt the same reply replaces it, since the user may have asked for just
    // that.
    const bool says_nothing = is_blank(text) || (!answers_real_prompt_ && is_heartbeat_ack(text));
    // A delivery mirror repeats a reply, so its text must not take the place of what the model
    // last said.
    if (!says_nothing && !is_delivery_mirror(message)) summary_.last_assistant_text = std::move(text);
    return {};
  }

  Result<void> add_tool_result(SessionEventRow event, const json::Value& message) {
    // The result has to carry the same suffix as the call, or the two would not be matched. With a
    // suffix of "#2", for example, "call_1" becomes "call_1#2".
    const auto call_id = std::string(TRY(FIELDS.required_text(message, "toolCallId"))).append(blocks_.call_id_suffix);
    const auto is_error = message["isError"].boolean();
    // A missing `isError` is accepted and handled below, but one of another type, such as the text
    // "true", fails the window.
    if (!is_error && message["isError"].has_value()) return LABEL.invalid_record("tool isError must be boolean");

    auto facts = kit::flagged_result_facts(message["content"], call_id, is_error);
    // Without `isError` the transcript does not say how the call ended, so neither success nor
    // failure is claimed.
    if (!is_error) facts.result_status = ResultStatus::Unknown;
    // A command that ran is no error to the client, whatever its exit code.
    const bool exited_in_error = apply_exit_code(facts, message["details"]["exitCode"]);
    // A tool result is one event however many content blocks it has, hence the fixed block number
    // 0.
    const auto uid = kit::block_uid(event.message_id, 0);
    const auto text = kit::content_text(message["content"]);
    event.event_uid = uid;
    event.text = text;
    rows_.add_tool_result(event, facts);
    // An exit code that tells of failure outweighs `isError`: false together with a failed command
    // settles the call as failed.
    const auto failed = exited_in_error ? std::optional(true) : is_error;
    // This tests whether an outcome is known, not whether it is a failure. A known false settles
    // the call as successful, while an absent value leaves it unsettled here.
    if (failed) rows_.settle_tool_call(call_id, failed);
    return {};
  }

  const kit::BlockDialect blocks_;
  kit::SessionRows& rows_;
  kit::SessionSummary& summary_;
  // Taken from the header once and given to each event and prompt of the window.
  const std::optional<std::string> cwd_;
  /// The last user message was typed by someone, so that any reply to it counts.
  bool answers_real_prompt_;
};

}  // namespace

Result<void> normalize_transcript(const Session& window, std::string_view call_id_suffix, kit::SessionRows& rows,
                                  kit::SessionSummary& summary) {
  TRY(check_sweep_cancelled());
  // A window without events gets an absent value, which the header check then refuses. That check
  // is also what makes `front` and `subspan(1)` valid further down.
  const auto& header = window.events.empty() ? json::Value::absent() : window.events.front().entry;
  if (!is_session_header(header)) return LABEL.invalid_record("transcript has no session header");
  const int64_t started_ms = TRY(entry_timestamp_ms(header));
  rows.add_marker({.marker_uid = session_marker_uid(window.native_id),
                   .ts_ms = started_ms,
                   .kind = "session_metadata",
                   .subkind = SOURCE},
                  session_metadata(window, header));

  Normalizer normalizer(window, call_id_suffix, rows, summary);
  // The header has its own marker by now and must not be added again as an ordinary entry.
  for (const auto& event : std::span(window.events).subspan(1)) {
    TRY(check_sweep_cancelled());
    TRY(normalizer.add(event));
  }
  return {};
}

// The native id "abc" gives "session:abc". `marker_taken_elsewhere` searches the stored markers
// for this very form, so a change here would miss those already written.
std::string session_marker_uid(std::string_view native_id) { return fmt::format("session:{}", native_id); }

}  // namespace zarvick::openclaw
