/*
 * Rebuilds the conversation from records that may be fragments of messages and may lie on
 * abandoned branches. Records are first gathered by uuid, then the chain is followed from the last
 * one written back through its parents and turned round. Artifacts are skipped from the start.
 * Role and text are worked out on demand from the merged message, whose pointers lead into the
 * caller's records, so those must outlive it.
 */
#include "providers/qwen_code/conversation.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "providers/qwen_code/format.h"

namespace zarvick::qwen_code {
namespace {

using MessagesByUuid = std::unordered_map<std::string_view, Message>;

constexpr std::string_view HOOK_OPENING = "<qwen:user-prompt-submit-context>";
constexpr std::string_view HOOK_CLOSING = "</qwen:user-prompt-submit-context>";

bool is_artifact(const json::Value& record) {
  return record["type"] == "system" &&
         is_one_of(record["subtype"].string(),
                   {"session_artifact_snapshot", "session_sources_snapshot", "session_artifact_event"});
}

/// Whether the part is exactly one block of the context that a hook appends to a prompt.
bool is_hook_context(const json::Value& part) {
  // A missing tag turns into an empty text at either step, which then fails the length test below.
  const auto rest = strip_prefix(trim(part["text"].string().value_or("")), HOOK_OPENING);
  const auto inside = strip_suffix(rest.value_or(""), HOOK_CLOSING).value_or("");
  // The length test stops a single line break from serving as both the first and the last.
  // Refusing inner tags ensures that two blocks in one part do not pass as one.
  return inside.size() >= 2 && inside.starts_with('\n') && inside.ends_with('\n') && !inside.contains(HOOK_OPENING) &&
         !inside.contains(HOOK_CLOSING);
}

std::string joined_texts(std::span<const json::Value* const> parts) {
  std::vector<std::string_view> texts;
  for (const auto* part : parts) {
    if (const auto text = spoken_text(*part)) texts.push_back(*text);
  }
  return join(texts, "\n");
}

Result<void> add_fragment(MessagesByUuid& messages, std::string_view uuid, const json::Value& record) {
  const auto time_ms = TRY(FIELDS.required_time(record));
  // `try_emplace` leaves an existing message alone, so the first fragment remains the one the
  // later ones are compared with.
  auto& message = messages.try_emplace(uuid, Message{&record, time_ms}).first->second;
  const auto& first = *message.record;
  if (record["parentUuid"] != first["parentUuid"] || record["type"] != first["type"]) {
    return LABEL.invalid_record("conflicting UUID fragments");
  }
  message.time_ms = std::max(message.time_ms, time_ms);
  for (const auto& part : record["message"]["parts"].items()) message.parts.push_back(&part);
  // The newest usage wins, while the two fields below keep the first value found. Fragments with
  // usage A then B and models M then N give B and M.
  message.usage = &record["usageMetadata"].or_else(*message.usage);
  message.tool_call_result = &message.tool_call_result->or_else(record["toolCallResult"]);
  message.model = &message.model->or_else(record["model"]);
  return {};
}

Result<std::vector<Message>> chain_ending_in(TextView uuid, MessagesByUuid messages) {
  std::vector<Message> chain;
  std::unordered_set<std::string_view> visited;
  for (; uuid; uuid = (*chain.back().record)["parentUuid"].string()) {
    // This has to precede the lookup: a visited message has been moved from but is still in the
    // map, so a cycle would otherwise go on with emptied entries.
    if (!visited.insert(*uuid).second) return LABEL.invalid_record("parent cycle");
    const auto found = messages.find(*uuid);
    if (found == messages.end()) return LABEL.fail("INCOMPLETE_CHAIN: parent record missing");
    chain.push_back(std::move(found->second));
  }
  std::ranges::reverse(chain);
  return chain;
}

}  // namespace

std::optional<Role> Message::role() const {
  const auto& type = (*record)["type"];
  const auto& provenance = (*record)["provenance"];
  // A user record with a subtype is not a prompt, even if its provenance says "real_user".
  if (type == "user" && provenance == "real_user" && (*record)["subtype"].is_absent()) return Role::User;
  if (type == "assistant" && provenance == "assistant_output") return Role::Assistant;
  if (type == "tool_result" && provenance == "tool_result") return Role::ToolResult;
  return std::nullopt;
}

std::string Message::text() const {
  if (role() != Role::User) return joined_texts(parts);
  // At least two parts are required, so a prompt that consists of nothing but such a block keeps
  // its text.
  const bool ends_in_context = parts.size() >= 2 && is_hook_context(*parts.back());
  const auto& payload = (*record)["systemPayload"];
  // The flag counts as 0 or 1 in the subtraction: three parts that end in context give the first
  // two.
  if (payload.is_absent()) return joined_texts(std::span(parts).first(parts.size() - ends_in_context));
  const auto displayed = payload["displayText"].string();
  const bool has_context = ends_in_context || payload["hookContext"].is_string();
  // The displayed text replaces the parts only when there is hook context to hide; otherwise the
  // parts are joined in full.
  return displayed && has_context ? std::string(*displayed) : joined_texts(parts);
}

Result<std::vector<Message>> merge_fragments(std::span<const json::Value> records) {
  MessagesByUuid messages;
  TextView latest;
  for (const auto& record : records) {
    if (is_artifact(record)) continue;
    // Ends up as the last record that is no artifact. With a, then b and c both children of a, the
    // chain is a, c. If nothing is found it stays empty, and so does the chain.
    latest = TRY(FIELDS.required_text(record, "uuid"));
    TRY(add_fragment(messages, *latest, record));
  }
  return chain_ending_in(latest, std::move(messages));
}

TextView spoken_text(const json::Value& part) {
  return part["thought"].is_true() ? std::nullopt : part["text"].string();
}

}  // namespace zarvick::qwen_code
