#include <set>
#include <tuple>

#include "providers/junie/plugin.h"
#include "providers/junie/project.h"

namespace zarvick::junie {
namespace {

using kit::Records;

struct ToolStatus {
  std::string_view name;
  ResultStatus result = ResultStatus::Unknown;
  /// Absent until the tool has finished.
  std::optional<bool> is_error;
};

constexpr ToolStatus TOOL_STATUSES[] = {
    {"IN_PROGRESS", ResultStatus::Running, std::nullopt},
    {"COMPLETED", ResultStatus::Completed, false},
    {"FAILED", ResultStatus::Errored, true},
    {"REJECTED", ResultStatus::Errored, true},
    {"CANCELED", ResultStatus::Cancelled, true},
};

ToolStatus status_of(const json::Value& block) {
  for (const auto& status : TOOL_STATUSES) {
    if (block["status"].string() == status.name) return status;
  }
  return {};
}

TextView step_id_of(const json::Value& block) { return non_empty(block["stepId"].string()); }

/// For each record, whether a later one rewrites its block. Junie writes a block again whenever it changes.
std::vector<bool> superseded_records(Records records) {
  using BlockKey = std::tuple<std::string_view, std::string_view, TextView>;
  std::set<BlockKey> later;
  std::vector<bool> superseded(records.size());
  for (size_t index = records.size(); index-- > 0;) {
    const auto& record = records[index];
    const auto& block = agent_event(record);
    const auto step_id = step_id_of(block);
    if (!step_id || !block_text(record)) continue;
    superseded[index] = !later.emplace(record["taskId"].string().value_or(""), *step_id, block["kind"].string()).second;
  }
  return superseded;
}

/// Adds the rows of one record.
class RecordRows {
 public:
  RecordRows(kit::SessionRows& rows, const json::Value& record, size_t index)
      : rows_(rows), record_(record), block_(agent_event(record)), uid_(fmt::format("journal:{:020}", index)) {}

  void add_marker() const {
    rows_.add_marker({.marker_uid = uid_,
                      .ts_ms = record_time(record_),
                      .kind = is_agent_record(record_) ? "a2ux" : "provider_event",
                      .subkind = first_present(block_["kind"].string(), record_["kind"].string())},
                     record_);
  }

  void add_content() const {
    if (const auto prompt = delivered_prompt(record_)) return add_prompt(*prompt);
    const auto text = block_text(record_);
    if (!text) return;
    if (block_["kind"].string() != TOOL_BLOCK) return add_answer(*text);
    if (const auto step_id = step_id_of(block_)) add_tool_block(*step_id, *text);
  }

 private:
  /// An event of this record, which borrows the arguments.
  SessionEventRow event(Role role, std::string_view message_id, std::string_view event_uid,
                        std::string_view text) const {
    return {.project = rows_.summary.cwd,
            .cwd = rows_.summary.cwd,
            .message_id = message_id,
            .ts_ms = record_time(record_),
            .role = role,
            .text = text,
            .event_uid = event_uid,
            .raw_kind = role == Role::User ? PROMPT_EVENT : block_["kind"].string()};
  }

  void add_prompt(std::string_view prompt) const {
    rows_.add_event(event(Role::User, record_["requestId"].string().value_or(uid_), uid_ + ":text", prompt));
    rows_.add_prompt(prompt, record_time(record_), rows_.summary.cwd);
  }

  void add_answer(std::string_view text) const {
    rows_.add_event(event(Role::Assistant, step_id_of(block_).value_or(uid_), uid_ + ":text", text));
    rows_.summary.last_assistant_text = text;
  }

  void add_tool_block(std::string_view step_id, std::string_view text) const {
    const auto status = status_of(block_);
    rows_.add_tool_call({.message_id = step_id,
                         .tool_use_id = step_id,
                         .ts_ms = record_time(record_),
                         .name = block_["toolType"].string().value_or("Junie tool"),
                         .args_json = "{}",
                         .is_error = status.is_error});
    rows_.add_tool_use(event(Role::Assistant, step_id, uid_ + ":0-tool", text), step_id);

    const auto output = block_["output"].string();
    if (!output) return;
    auto facts = function_call_output_facts(block_["output"], step_id);
    facts.result_status = status.result;
    if (status.is_error == true) facts.error_signal = "tool_status";
    rows_.add_tool_result(event(Role::ToolResult, step_id, uid_ + ":1-output", *output), facts);
  }

  kit::SessionRows& rows_;
  const json::Value& record_;
  const json::Value& block_;
  std::string uid_;
};

void add_records(kit::SessionRows& rows, Records records) {
  const auto superseded = superseded_records(records);
  for (size_t index = 0; index < records.size(); ++index) {
    const RecordRows record(rows, records[index], index);
    record.add_marker();
    if (!superseded[index]) record.add_content();
  }
}

}  // namespace

Result<void> Plugin::normalize(const json::Value& payload, kit::SessionRows& session_rows) const {
  session_rows.summary = summarize(payload["rows"].items(), payload["summary"]);
  // Every event carries the working directory, which only the store may know.
  session_rows.before_write = [&payload](sql::Connection& store, kit::SessionRows& rows) -> Result<void> {
    rows.summary.cwd = TRY(reconcile_project(store, rows.session(), rows.path(), payload["summary"]));
    add_records(rows, payload["rows"].items());
    return {};
  };
  session_rows.after_write = [](sql::Connection& store, kit::SessionRows& rows) {
    return save_complete_locator(store, rows.session(), rows.path());
  };
  return {};
}

}  // namespace zarvick::junie
