#pragma once

#include <optional>
#include <string>

#include "ingest/rows.h"
#include "ingest/tool_call_text.h"
#include "json/value.h"

namespace zarvick {

/// What a tool's result adds to the file edit of its call, if that is one. It borrows from the result.
struct EditOutcome {
  /// The edit's `tool_use_id`.
  std::string_view id;
  TextView file_path;
  DiffLineCounts lines;
  std::optional<std::string> patch_json;
  std::optional<bool> user_modified;
};

/// The structured form of a "tool_result" block, where the block itself carries one; otherwise the absent value.
const json::Value& tool_use_result(const json::Value& block);

/// Reads a structured result.
EditOutcome edit_outcome(std::string_view id, const json::Value& result);

/// Completes the stored edit, if there is one. Of `origin`, only the session and where the result was met count.
Result<void> apply_edit_outcome(sql::Connection& store, const FileEditRow& origin, const EditOutcome& outcome);

}  // namespace zarvick
