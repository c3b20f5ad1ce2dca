#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "ingest/presence.h"
#include "ingest/rows.h"

namespace zarvick::kit {

/// Writes the rows of a session that was read whole, and then drops those that an earlier read produced and this one
/// did not. It runs in the caller's transaction and fills in each row's session.
class SessionRewrite {
 public:
  /// The session's texts must outlive this.
  SessionRewrite(sql::Connection& store, SessionKey session) : store_(store), session_(session) {}

  sql::Connection& store() const { return store_; }
  SessionKey session() const { return session_; }

  Result<void> add_event(SessionEventRow event);
  Result<void> add_tool_call(ToolCallRow call);
  Result<void> add_file_edit(FileEditRow edit);
  Result<void> add_marker(SessionMarkerRow marker);
  Result<void> add_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project);
  /// When the session began, which decides whose a prompt that another session holds too is.
  void set_started_ms(std::optional<int64_t> started_ms) { started_ms_ = started_ms; }

  bool has_events() const { return !events_.empty(); }
  /// Those of the prompts that the store did not have yet.
  uint64_t new_prompts() const { return new_prompts_; }

  /// Moves each of the session's prompts that was not added to another session that has it as a user message.
  Result<void> pass_on_unwritten_prompts();
  /// Drops the local side of the session's other rows, and deletes its other prompts.
  Result<void> drop_unwritten();

 private:
  sql::Connection& store_;
  SessionKey session_;
  RowKeys events_;
  RowKeys tool_calls_;
  RowKeys file_edits_;
  RowKeys markers_;
  RowKeys prompts_;
  uint64_t new_prompts_ = 0;
  std::optional<int64_t> started_ms_;
};

}  // namespace zarvick::kit
