/*
 * Maps one thread's Session to the rows of the store. Normalizer::run sets the summary, adds a
 * marker for the checkpoint, then goes through the messages in order: system messages become
 * markers, the others events, and their tool calls rows of their own. Along the way it gathers the
 * call ids and the outcome each result reports, and settles the calls once all messages are in.
 * Long texts and tool JSON are replaced by bounded forms that carry the size and hash of the full
 * data.
 */
#include "providers/deepagents/normalize.h"

#include <map>
#include <set>

#include "base/hash.h"
#include "providers/kit/database/database_plugin.h"

namespace zarvick::deepagents {
namespace {

constexpr std::string_view SUBKIND = "dcode";
constexpr size_t MAX_TEXT_BYTES = 32'768;
constexpr size_t MAX_TOOL_JSON_BYTES = 65'536;
constexpr size_t MAX_TOOL_NAME_BYTES = 256;

// Text of 40,000 bytes keeps no more than its first 32,768, followed by a line with the full size
// and hash. The note comes on top of the limit, so the result may exceed it.
std::string native_text(std::string_view content) {
  if (content.size() <= MAX_TEXT_BYTES) return std::string(content);
  return fmt::format("{}\n[DeepAgents native text truncated: {} bytes; sha256={}]",
                     first_bytes(content, MAX_TEXT_BYTES), content.size(), sha256_hex(content));
}

// Both fields view the JSON of the session, which must outlive the call.
struct Call {
  std::string_view id;
  std::string_view name;

  /// The JSON of a part of the call, or of a descriptor when that is too long.
  std::string tool_projection(const json::Value& value, std::string_view kind) const {
    auto text = json::to_text(value);
    // The limit applies to the encoded text. A longer one is replaced whole, because JSON cut off
    // in the middle would no longer parse.
    if (text.size() <= MAX_TOOL_JSON_BYTES) return text;
    return json::to_text(json::Value(json::Object{{"kind", kind},
                                                  {"name", name},
                                                  {"native_encoded_bytes", text.size()},
                                                  {"native_id", id},
                                                  {"native_sha256", sha256_hex(text)},
                                                  {"projection", "deepagents-native-tool-v1"},
                                                  {"truncated", true}}));
  }
};

// Checks that arguments are present but does not return them; add_call encodes them from the same
// value.
Result<Call> read_call(const json::Value& call) {
  const auto id = non_empty(call["id"].string());
  const auto name = non_empty(call["name"].string());
  if (!id) return fail("DeepAgents tool call lacks ID");
  if (!name) return fail("DeepAgents tool call lacks name");
  if (id->size() > MAX_CALL_ID_BYTES || name->size() > MAX_TOOL_NAME_BYTES) {
    return fail("DeepAgents tool identity exceeds limit");
  }
  if (call["args"].is_absent()) return fail("DeepAgents tool call lacks arguments");
  return Call{*id, *name};
}

// Has three answers: failed, succeeded, or unknown when the status is missing or another word.
std::optional<bool> is_error(const Message& result) {
  return is_one_of(result.status, {"success", "error"}) ? std::optional(result.status == "error") : std::nullopt;
}

/// Maps one thread. The uids of a message's rows start "msg:{its id in hexadecimal}".
class Normalizer {
 public:
  Normalizer(const Session& session, kit::SessionRows& rows) : session_(session), rows_(rows) {}

  Result<void> run() {
    // Must come first, as add_text fills in the first prompt and the last assistant text of this
    // summary.
    rows_.summary = summary_of(session_);
    rows_.add_marker(
        {.marker_uid = "checkpoint:" + hex_encode(session_.checkpoint_id),
         .ts_ms = session_.latest,
         .kind = "session_metadata",
         .subkind = SUBKIND},
        json::Object{{"checkpoint_id", session_.checkpoint_id},
                     {"format", "dcode-msgpack-v2-or-v4"},
                     {"native_thread_id", session_.native_id},
                     {"timestamp_provenance", "uuid7_creation_ms_or_first_checkpoint_for_undated_messages"}});
    for (const auto& message : session_.messages) TRY(add_message(message));
    // Settling waits for all messages because a result comes in another message than its call. A
    // call without a result gets an empty outcome from the map, the same as a result of unknown
    // status. The set settles an id once even if several calls share it, and results whose call
    // was not seen settle nothing.
    for (const auto id : calls_) rows_.settle_tool_call(id, outcomes_[id]);
    return {};
  }

 private:
  Result<void> add_message(const Message& message) {
    const auto text = native_text(message.content);
    if (message.role == MessageRole::System) {
      add_system_marker(message, text);
      // Returns before the loop below, so tool calls on a system message add no rows.
      return {};
    }
    if (message.role == MessageRole::Tool) {
      add_result(message, text);
    } else {
      add_text(message, text);
    }
    for (const auto& call : message.tool_calls) TRY(add_call(message, call));
    return {};
  }

  static std::string uid_of(const Message& message, std::string_view suffix) {
    return fmt::format("msg:{}:{}", hex_encode(message.id), suffix);
  }

  // Messages have no times, so all their rows carry the start of the session. Any role but the
  // user's, a tool's included, is stored as the assistant's.
  SessionEventRow event_of(const Message& message, std::string_view uid, std::string_view text) const {
    return {.project = session_.cwd,
            .cwd = session_.cwd,
            .git_branch = session_.git_branch,
            .message_id = message.id,
            .ts_ms = session_.started,
            .role = message.role == MessageRole::User ? Role::User : Role::Assistant,
            .text = text,
            .event_uid = uid,
            .raw_kind = "messages"};
  }

  void add_system_marker(const Message& message, std::string_view text) {
    rows_.add_marker({.marker_uid = uid_of(message, "system"),
                      .ts_ms = session_.started,
                      .message_id = message.id,
                      .kind = "system",
                      .subkind = SUBKIND},
                     json::Object{{"content", text}, {"native_message_id", message.id}});
  }

  void add_text(const Message& message, std::string_view text) {
    auto& summary = rows_.summary;
    const bool is_prompt = message.role == MessageRole::User;
    if (is_prompt && !summary.first_prompt) summary.first_prompt = first_chars(text, kit::DATABASE_PROMPT_CHARS);
    if (text.empty()) return;
    if (is_prompt) {
      // A user's text is stored twice over, as a prompt here and as an event below.
      rows_.add_unhashed_prompt(text, session_.started, session_.cwd);
    } else {
      // Each later text overwrites this, which leaves the last one.
      summary.last_assistant_text = text;
    }
    rows_.add_event(event_of(message, uid_of(message, "text"), text));
  }

  void add_result(const Message& message, std::string_view text) {
    const auto failed = is_error(message);
    // The facts come from the full content, while the row holds the text that native_text may have
    // shortened.
    auto facts = tool_output_text_facts(message.content);
    facts.tool_use_id = message.tool_call_id;
    facts.event_source = "function_call_output";
    facts.result_status = ResultStatus::Unknown;
    if (failed) facts.result_status = *failed ? ResultStatus::Errored : ResultStatus::Completed;
    if (message.tool_call_id) {
      results_.number(facts);
      // When a call has several results, the last one decides its outcome.
      outcomes_[*message.tool_call_id] = failed;
    }
    rows_.add_tool_result(event_of(message, uid_of(message, "tool_result"), text), facts);
  }

  // The call is validated before any of its rows is added, and an invalid one ends the run with an
  // error.
  Result<void> add_call(const Message& message, const json::Value& value) {
    const auto call = TRY(read_call(value));
    calls_.insert(call.id);
    rows_.add_tool_call({.message_id = message.id,
                         .tool_use_id = call.id,
                         .ts_ms = session_.started,
                         .name = call.name,
                         .args_json = call.tool_projection(value["args"], "arguments")});
    // The call's id keeps the uids of several calls in one message apart: message "a1" with call
    // "c1" gives "msg:6131:tool:6331".
    const auto uid = uid_of(message, "tool:" + hex_encode(call.id));
    // The whole call is measured separately from its arguments, so arguments just under the limit
    // can be stored in full while this text becomes a descriptor.
    const auto text = call.tool_projection(value, "tool_call");
    auto event = event_of(message, uid, text);
    // event_of takes the role from the message, but a tool call is stored as the assistant's
    // whoever's message holds it.
    event.role = Role::Assistant;
    event.raw_kind = "tool_calls";
    rows_.add_tool_use(event, call.id);
    return {};
  }

  const Session& session_;
  kit::SessionRows& rows_;
  ToolResultIndexer results_;
  // The ids here and in outcomes_ are views into the session, which is held by reference and must
  // stay unchanged during the run.
  std::set<std::string_view> calls_;
  /// What the last result of each call said.
  std::map<std::string_view, std::optional<bool>> outcomes_;
};

}  // namespace

// Holds what is known without the messages, so it also serves sessions read without them; the
// prompt and assistant texts are added by the Normalizer.
kit::SessionSummary summary_of(const Session& session) {
  return {.cwd = session.cwd,
          .git_branch = session.git_branch,
          .activity = {session.started, session.latest},
          .title = session.title};
}

Result<void> normalize_session(const Session& session, kit::SessionRows& rows) {
  return Normalizer(session, rows).run();
}

}  // namespace zarvick::deepagents
