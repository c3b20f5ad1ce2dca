#include "providers/codex/sqlite/thread.h"

#include "ingest/content_text.h"
#include "providers/codex/rollout/format.h"
#include "providers/codex/rollout/meta.h"
#include "transcript/file.h"

namespace zarvick::codex {
namespace {

constexpr std::string_view CODEX_THREAD_SELECT =
    "SELECT id, rollout_path, created_at_ms, updated_at_ms, source, cwd, git_branch, git_origin_url, title, name, "
    "first_user_message, originator, cli_version, model, tokens_used, archived, agent_nickname, agent_role, "
    "thread_source, 0, 0 FROM threads WHERE history_mode = 'paginated'";

}  // namespace

std::string Thread::stamp() const { return fmt::format("sqlite:{}:{}:{}", updated, next_ordinal, next_offset); }

json::Value Thread::parsed_source() const { return json::parse_or_absent(source.value_or("")); }

bool Thread::is_child() const {
  return codex_thread_names_parent(json::Object{{"source", parsed_source()}, {"thread_source", thread_source}}, id);
}

bool Thread::rollout_is_complete() const { return rollout_path && rollout_reaches(*rollout_path, next_offset); }

bool rollout_reaches(std::string_view path, int64_t offset) {
  const auto stat = stat_transcript(path);
  return stat && stat->metadata.is_regular() && std::cmp_greater_equal(stat->len, offset);
}

Result<Threads> query_codex_threads(sql::Connection& state, std::string_view condition, const sql::Arguments& values) {
  return state.all<Thread>(fmt::format("{} AND {}", CODEX_THREAD_SELECT, condition), values);
}

Result<std::optional<Thread>> read_codex_thread_row(sql::Connection& state, std::string_view thread_id) {
  return state.find<Thread>(fmt::format("{} AND id = ?", CODEX_THREAD_SELECT), thread_id);
}

/// The table has no key, and of several rows for a thread the last is the one that counts.
Result<bool> attach_projection_state(sql::Connection& history, Thread& thread) {
  const auto projections = TRY(history.all<std::pair<int64_t, int64_t>>(
      "SELECT next_rollout_ordinal, next_rollout_byte_offset FROM thread_history_projection_state WHERE thread_id = ?",
      thread.id));
  if (!projections.empty()) std::tie(thread.next_ordinal, thread.next_offset) = projections.back();
  return !projections.empty();
}

Result<void> attach_projection_states(const CodexSqlitePair& pair, Threads& threads) {
  if (threads.empty()) return {};
  return pair.read_history([&](sql::Connection& history) -> Result<void> {
    for (Thread& thread : threads) TRY(attach_projection_state(history, thread));
    return {};
  });
}

CatalogSession catalog_session_of(const Thread& thread, std::string locator) {
  const bool opens_with_context = is_codex_context_wrapper(thread.first_user_message.value_or(""));
  return {
      .source = std::string(SOURCE),
      .session_id = thread.id,
      .cwd = thread.cwd,
      .git_branch = thread.branch,
      .first_activity_ms = thread.created,
      .last_activity_ms = thread.updated,
      .first_prompt = opens_with_context ? std::nullopt : non_empty_owned_text(thread.first_user_message),
      .title = first_present(thread.name, thread.title),
      .models = thread.model ? std::vector{*thread.model} : std::vector<std::string>(),
      .originator = thread.originator,
      .agent_version = thread.version,
      .repo_url = thread.repo,
      .raw_path = std::move(locator),
  };
}

}  // namespace zarvick::codex
