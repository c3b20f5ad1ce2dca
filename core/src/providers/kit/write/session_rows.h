#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "ingest/rows.h"
#include "ingest/tool_result_facts.h"
#include "json/value.h"
#include "providers/kit/fields.h"
#include "providers/kit/inherited.h"
#include "sql/connection.h"
#include "store/catalog_row.h"

namespace zarvick::kit {

/// Which session a capture holds.
struct NativeSession {
  std::string id;
  /// What the store keeps as its raw path.
  std::string path;
  /// The assistant has not finished writing what was captured.
  bool partial = false;
};

/// What the row of `sessions` says. A partial capture only gives its directory, branch and activity.
struct SessionSummary {
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  /// While this is empty the committer writes no session row, which `after_write` then must.
  TimeSpan activity;
  std::optional<std::string> last_assistant_text;
  /// Absent clears the stored one.
  std::optional<std::string> first_prompt;
  /// For what absent does, see `CommitPolicy::clears_title`.
  std::optional<std::string> title;
  /// Absent leaves the stored ones.
  std::optional<std::vector<std::string>> models;
};

/// The catalog row, completed by what a catalog read has found.
CatalogSession with_summary(CatalogSession session, SessionSummary summary);

/// All that one capture says about its session, in the order in which it is to be written; `commit_session` writes it.
/// Adding a row fills in its session and copies its texts, so a row may borrow from anything.
class SessionRows {
 public:
  /// A result's word on its call's error flag.
  struct ToolOutcome {
    std::string_view tool_use_id;
    std::optional<bool> is_error;
  };
  /// A write of the plugin's own. It answers the prompts it added.
  using Step = std::function<Result<uint64_t>(sql::Connection& store)>;
  using Row = std::variant<SessionEventRow, ToolCallRow, ToolOutcome, SessionMarkerRow, HistoryPromptRow, Step>;
  using Hook = std::function<Result<void>(sql::Connection& store, SessionRows& rows)>;

  /// `source` must outlive the rows.
  SessionRows(std::string_view source, const NativeSession& session);
  SessionRows(SessionRows&&) = default;

  SessionKey session() const { return session_; }
  std::string_view path() const { return path_; }
  bool is_partial() const { return partial_; }
  const std::deque<Row>& rows() const { return rows_; }

  void add_event(SessionEventRow event);
  /// The event, as the use of a tool in this call.
  void add_tool_use(SessionEventRow event, std::string_view tool_use_id);
  /// The event, as a tool's result in role and kind.
  void add_tool_result(SessionEventRow event, const ToolResultFacts& facts);

  void add_tool_call(ToolCallRow call);
  /// Sets the call's error flag; absent makes a local call's flag unknown again.
  void settle_tool_call(std::string_view tool_use_id, std::optional<bool> is_error);

  void add_marker(SessionMarkerRow marker);
  /// The marker, with `record` as its payload, every string cut to 128 characters.
  void add_marker(SessionMarkerRow marker, const json::Value& record);

  void add_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project);
  /// The same for the sources whose prompts are stored without their hash.
  void add_unhashed_prompt(std::string_view prompt, int64_t timestamp_ms, TextView project);
  void add_step(Step step) { rows_.emplace_back(std::move(step)); }

  /// Says that the session is a fork whose records in `part` are copies of its parent's, which the plugin leaves out
  /// of its rows. Adds the marker that stands for them; `commit_session` stores the fork's continuity evidence.
  /// `reference` is what names the parent in the files.
  void inherit(InheritedPart part, std::string_view reference);
  const InheritedPart& inherited() const { return inherited_; }
  std::string_view inherited_reference() const { return inherited_reference_; }

  SessionSummary summary;
  /// Runs before the first row is written, for what cannot be mapped without asking the store. It may add rows.
  Hook before_write;
  /// Runs after the session row and its title are written, before the guard.
  Hook after_write;

 private:
  void keep(std::string_view& text);
  void keep(TextView& text);
  void keep_all(auto&... texts) { (keep(texts), ...); }

  SessionKey session_;
  std::string_view path_;
  bool partial_;
  std::deque<Row> rows_;
  // What the rows point into. A deque never moves its elements.
  std::deque<std::string> texts_;
  std::deque<ToolResultFacts> facts_;
  InheritedPart inherited_;
  std::string inherited_reference_;
};

}  // namespace zarvick::kit
