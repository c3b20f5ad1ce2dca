#include "providers/cursor/message_writer.h"

#include "ingest/content_text.h"
#include "ingest/edit_outcome.h"
#include "ingest/rows.h"
#include "ingest/tool_call_text.h"
#include "json/write.h"
#include "providers/cursor/tools.h"

namespace zarvick::cursor {
namespace {

std::string message_id(const Message& message, uint64_t offset) {
  const TextView id = non_empty(message.body()["id"].string());
  return id ? std::string(*id) : fmt::format("cursor:{}", offset);
}

std::optional<std::string> token_json(const Message& message) {
  const json::Value& usage = message.body()["usage"];
  return usage.has_value() ? std::optional(json::to_text(usage)) : std::nullopt;
}

class MessageWriter {
 public:
  MessageWriter(sql::Connection& store, const Message& message, const MessagePlace& place, MessageTally& tally)
      : store_(store), message_(message), place_(place), tally_(tally) {}

  Result<void> run() {
    for (size_t position = 0; const json::Value& block : message_.blocks()) {
      uid_ = fmt::format("{}:{}", place_.offset, position++);
      TRY(write_block(block));
    }
    return {};
  }

 private:
  Result<void> write_block(const json::Value& block) {
    const TextView type = block["type"].string();
    if (type == "text") return write_text(block["text"].string().value_or(""));
    if (is_one_of(type, {"thinking", "reasoning"})) return write_thinking(block);
    if (is_one_of(type, {"tool_use", "tool_call"})) return write_tool_call(block);
    return type == "tool_result" ? write_tool_result(block) : Result<void>();
  }

  Result<void> write_text(std::string_view text) {
    if (message_.is_user()) {
      const std::string typed = clean_user_text(text);
      return typed.empty() ? Result<void>() : write_event({.role = Role::User, .text = typed});
    }
    if (is_blank(text)) return {};
    tally_.last_assistant_text = normalized_text(text);
    return write_event({.role = Role::Assistant, .text = trim(text)});
  }

  Result<void> write_thinking(const json::Value& block) {
    const TextView text = trimmed_non_empty(block.first_of({"thinking", "text"}).string());
    return text ? write_event({.role = Role::Assistant, .kind = EventKind::Thinking, .text = text}) : Result<void>();
  }

  Result<void> write_tool_call(const json::Value& block) {
    const std::string_view name = block["name"].string().value_or("");
    const json::Value& input = block.first_of({"input", "args"});
    const std::string id = owned(non_empty(block.first_of({"id", "tool_use_id"}).string())).value_or("cursor:" + uid_);
    const ToolUse use = describe_tool_call(name, input);
    tally_.delegation_calls += use.delegates;
    TRY(write_event(
        {.role = Role::Assistant, .kind = EventKind::ToolUse, .text = tool_call_event_text(name, use.target, input)}));
    TRY(upsert_tool_call(store_, {.session = place_.session,
                                  .message_id = message_id_,
                                  .tool_use_id = id,
                                  .ts_ms = place_.ts_ms,
                                  .name = name,
                                  .target = use.target,
                                  .args_json = json::to_text(input)}));
    return use.edits_files ? write_file_edits(id, name, use) : Result<void>();
  }

  /// A patch makes one edit for each of its files.
  Result<void> write_file_edits(std::string_view call_id, std::string_view tool, const ToolUse& use) {
    if (use.patch_sections.empty() && use.target) return upsert_file_edit(store_, edit_row(call_id, *use.target, tool));
    for (const PatchSection& section : use.patch_sections) {
      const std::string id = fmt::format("{}#{}", call_id, section.path);
      const FileEditRow edit = edit_row(id, section.path, tool);
      TRY(upsert_file_edit(store_, edit));
      TRY(apply_edit_outcome(store_, edit, edit_outcome(id, json::Object{{"structuredPatch", section.text}})));
    }
    return {};
  }

  Result<void> write_tool_result(const json::Value& block) {
    ToolResultFacts facts = tool_result_block_facts(block);
    tally_.results.number(facts);
    TRY(write_event({.role = Role::ToolResult,
                     .kind = EventKind::ToolResult,
                     .text = json_scalar_text(block["content"]),
                     .facts = &facts}));
    if (!facts.tool_use_id) return {};
    const std::string& id = *facts.tool_use_id;
    if (const auto is_error = block["is_error"].boolean()) {
      TRY(set_tool_call_error(store_, place_.session, id, *is_error));
    }
    const json::Value& result = tool_use_result(block);
    return result.is_present() ? apply_edit_outcome(store_, edit_row(id), edit_outcome(id, result)) : Result<void>();
  }

  FileEditRow edit_row(std::string_view id, std::string_view file_path = {}, std::string_view tool = {}) const {
    return {.session = place_.session,
            .message_id = message_id_,
            .tool_use_id = id,
            .ts_ms = place_.ts_ms,
            .cwd = place_.project,
            .file_path = file_path,
            .tool_name = tool};
  }

  Result<void> write_event(SessionEventRow row) {
    row.session = place_.session;
    row.project = row.cwd = place_.project;
    row.message_id = message_id_;
    row.ts_ms = place_.ts_ms;
    row.model = message_.body()["model"].string();
    row.token_json = token_json_;
    row.event_uid = uid_;
    ++tally_.events;
    return upsert_session_event(store_, row);
  }

  sql::Connection& store_;
  const Message& message_;
  const MessagePlace& place_;
  MessageTally& tally_;
  const std::string message_id_ = message_id(message_, place_.offset);
  const std::optional<std::string> token_json_ = token_json(message_);
  /// Of the block being written.
  std::string uid_;
};

}  // namespace

Result<void> write_message(sql::Connection& store, const Message& message, const MessagePlace& place,
                           MessageTally& tally) {
  return MessageWriter(store, message, place, tally).run();
}

}  // namespace zarvick::cursor
