/*
 * Reads a tool's structured result under its camelCase or snake_case names and folds it into the
 * edit that the call stored. It only updates, so a result whose call stored no edit changes
 * nothing.
 */
#include "ingest/edit_outcome.h"

#include "json/write.h"

namespace zarvick {

const json::Value& tool_use_result(const json::Value& block) {
  return block.first_of({"toolUseResult", "tool_use_result"})
      .or_else(block["content"].first_of({"toolUseResult", "tool_use_result"}));
}

EditOutcome edit_outcome(std::string_view id, const json::Value& result) {
  const json::Value& patch = result.first_of({"structuredPatch", "structured_patch"});
  return {.id = id,
          .file_path = result.first_of({"filePath", "file_path", "path"}).string(),
          .lines = diff_line_counts(patch),
          .patch_json = patch.is_present() ? std::optional(json::to_text(patch)) : std::nullopt,
          .user_modified = result.first_of({"userModified", "user_modified"}).boolean()};
}

// The message and time already stored win, since they belong to the call. Path, patch, user flag,
// branch and directory are replaced when the result brings a value and kept when it does not. The
// line counts are written outright, without regard to the old ones.
Result<void> apply_edit_outcome(sql::Connection& store, const FileEditRow& origin, const EditOutcome& outcome) {
  return store.execute(
      "UPDATE file_edits SET message_id = COALESCE(message_id, ?), file_path = COALESCE(?, file_path), "
      "lines_added = ?, lines_removed = ?, structured_patch_json = COALESCE(?, structured_patch_json), "
      "user_modified = COALESCE(?, user_modified), ts_ms = COALESCE(ts_ms, ?), git_branch = COALESCE(?, git_branch), "
      "cwd = COALESCE(?, cwd) WHERE source = ? AND session_id = ? AND tool_use_id = ?",
      origin.message_id, outcome.file_path, outcome.lines.added, outcome.lines.removed, outcome.patch_json,
      outcome.user_modified, origin.ts_ms, origin.git_branch, origin.cwd, origin.session.source,
      origin.session.session_id, outcome.id);
}

}  // namespace zarvick
