/*
 * Turns a loaded Goose session into the store's rows. The Normalizer writes a session marker, then
 * goes through the messages in order; each gives a metadata marker, perhaps a prompt, and one
 * event or marker for each content block. Tool requests and responses meet through their id, which
 * the response uses to settle the call. Anything malformed or unsupported fails the session.
 * place_of_block later takes a text's uid apart again, so it depends on the uid format used here.
 */
#include <algorithm>
#include <unordered_set>

#include "base/number.h"
#include "providers/goose/plugin.h"
#include "providers/goose/tool_result.h"

namespace zarvick::goose {
namespace {

/// The blocks for which the store has no kind of event.
constexpr std::string_view MARKER_BLOCKS[] = {
    "image", "error", "document", "redactedThinking", "actionRequired", "systemNotification", "toolConfirmationRequest",
};

bool lacks_its_text(const json::Value& block) { return block["type"] == "text" && !block["text"].is_string(); }

/// Maps one session. A block's uid is "{message key}:{position}:{type}".
class Normalizer {
 public:
  Normalizer(const Session& session, kit::SessionRows& rows) : session_(session), rows_(rows) {}

  Result<void> run() {
    rows_.summary = session_.summary();
    // Keeps the end from preceding the start: started at 200 with a latest time of 150 ends at
    // 200.
    rows_.summary.activity.last = std::max(session_.started, session_.latest);
    rows_.add_marker(
        {.marker_uid = "session", .ts_ms = session_.started, .kind = "session_metadata", .subkind = SOURCE},
        json::Object{{"model", session_.model},
                     {"namespace", session_.namespace_},
                     {"native_session_id", session_.native_id},
                     {"parent_session_id", session_.parent},
                     {"schema_version", SCHEMA_VERSION},
                     {"title", session_.title}});
    // Order matters, since the first prompt to be found and the last assistant text to be seen are
    // the ones kept.
    for (const auto& message : session_.messages) TRY(add_message(message));
    return {};
  }

 private:
  Result<void> add_message(const Message& message) {
    if (message.row_id < 1) return fail("invalid Goose message row ID");
    if (!is_one_of(message.role, {"user", "assistant"})) return fail("unsupported Goose message role {}", message.role);
    const auto text = TRY(message_text(message.content));
    const auto blocks = message.content.items();
    // Tested over the whole message before any of its rows is added, so that neither its prompt
    // nor its events are made from incomplete text.
    if (std::ranges::any_of(blocks, lacks_its_text)) return fail("Goose text block missing text");

    // The base that each block's event starts from. An empty native id counts as none, so such a
    // message is known by its key, such as "row:5".
    const SessionEventRow event{.message_id = non_empty(message.native_id).value_or(message.key),
                                .ts_ms = message.timestamp,
                                .role = message.role == "user" ? Role::User : Role::Assistant,
                                .raw_kind = "messages.content_json"};
    add_marker(event, "message:" + message.key, "message_metadata",
               json::Object{{"metadata", message.metadata}, {"native_message_id", message.native_id}});
    if (text && event.role == Role::Assistant) rows_.summary.last_assistant_text = text;
    // A hidden user message gives no prompt, though its blocks still become events.
    if (text && event.role == Role::User && !message_hidden(message.metadata)) add_prompt(*text, message.timestamp);
    for (size_t position = 0; position < blocks.size(); ++position) TRY(add_block(message, position, event));
    return {};
  }

  // The prompt is kept whole, while the summary takes only its opening characters, and only from
  // the session's first visible prompt.
  void add_prompt(std::string_view text, int64_t time_ms) {
    rows_.add_unhashed_prompt(text, time_ms, session_.cwd);
    if (!rows_.summary.first_prompt) rows_.summary.first_prompt = first_chars(text, kit::DATABASE_PROMPT_CHARS);
  }

  void add_marker(const SessionEventRow& event, std::string_view uid, std::string_view kind,
                  const json::Value& payload) {
    rows_.add_marker(
        {.marker_uid = uid, .ts_ms = event.ts_ms, .message_id = event.message_id, .kind = kind, .subkind = SOURCE},
        payload);
  }

  // Takes the event by value, so what is set for one block does not leak into the next. The
  // position in the uid tells apart blocks of the same type within a message.
  Result<void> add_block(const Message& message, size_t position, SessionEventRow event) {
    const auto& block = message.content.at(position);
    const auto type = block["type"].string();
    if (!type) return fail("Goose content block missing type");
    const auto uid = fmt::format("{}:{}:{}", message.key, position, *type);
    event.event_uid = uid;
    if (type == "thinking") return add_thinking(block, event);
    if (type == "toolRequest") return add_request(block, event);
    if (type == "toolResponse") return add_response(block, event);
    if (type == "text") {
      event.text = block["text"].string();
      event.cwd = session_.cwd;
      // Marks text that the user did not see, so that it is not taken for something typed.
      if (event.role == Role::User && message_hidden(message.metadata)) event.control_kind = ControlKind::Synthetic;
      rows_.add_event(event);
      return {};
    }
    // A type outside the list fails the session, so a new kind of block is noticed and not
    // dropped.
    if (!contains(MARKER_BLOCKS, *type)) return fail("unsupported Goose content type {}", *type);
    add_marker(event, uid, "content_block", block);
    return {};
  }

  Result<void> add_thinking(const json::Value& block, SessionEventRow event) {
    event.kind = EventKind::Thinking;
    event.text = block["thinking"].string();
    if (!event.text) return fail("Goose thinking missing text");
    rows_.add_event(event);
    return {};
  }

  Result<void> add_request(const json::Value& block, SessionEventRow event) {
    const auto id = non_empty(block["id"].string());
    if (!id) return fail("Goose tool request missing id");
    // Only a successful request gets a tool call row. The tool use event is added either way, with
    // the block's whole JSON as its text.
    if (TRY(has_succeeded(block["toolCall"], "call"))) TRY(add_call(*id, block["toolCall"]["value"], event));
    const auto text = json::to_text(block);
    event.text = text;
    rows_.add_tool_use(event, *id);
    return {};
  }

  Result<void> add_call(std::string_view id, const json::Value& call, const SessionEventRow& event) {
    const auto name = non_empty(call["name"].string());
    if (!name) return fail("Goose tool call missing name");
    // The set holds views into the session's JSON, which outlives this object. A repeated id is
    // refused because a response could not tell which of the two calls it settles.
    if (!called_.insert(id).second) return fail("duplicate Goose tool request id {}", id);
    rows_.add_tool_call({.message_id = event.message_id,
                         .tool_use_id = id,
                         .ts_ms = event.ts_ms,
                         .name = *name,
                         .args_json = json::to_text(call["arguments"])});
    return {};
  }

  Result<void> add_response(const json::Value& block, SessionEventRow event) {
    const auto id = non_empty(block["id"].string());
    if (!id) return fail("Goose tool response missing id");
    auto result = TRY(read_tool_result(block));
    result.facts.tool_use_id = *id;
    // Numbering needs the id set above, and must come before the facts are stored below.
    results_.number(result.facts);
    event.text = result.text;
    rows_.settle_tool_call(*id, result.is_error);
    rows_.add_tool_result(event, result.facts);
    return {};
  }

  const Session& session_;
  kit::SessionRows& rows_;
  std::unordered_set<std::string_view> called_;
  ToolResultIndexer results_;
};

}  // namespace

Result<void> Plugin::normalize_session(const Session& session, kit::SessionRows& rows) const {
  return Normalizer(session, rows).run();
}

// Reverses the uid of a text block: "native:6162:0:3:text" loses ":text" and splits at its last
// colon into the key "native:6162:0" and position 3. The key has colons of its own, so splitting
// at the first would break it.
kit::PlaceInMessage place_of_block(const kit::UserText& text) {
  if (const auto parts = rsplit_once(strip_suffix(text.event_uid, ":text").value_or(""), ":")) {
    const auto [key, index] = *parts;
    const auto position = parse_integer<uint64_t>(index);
    if (position && (key.starts_with("native:") || key.starts_with("row:"))) return {std::string(key), *position};
  }
  // A uid of any other shape becomes a key of its own, with a prefix that keeps it apart from real
  // message keys.
  return {"opaque:" + text.event_uid};
}

}  // namespace zarvick::goose
