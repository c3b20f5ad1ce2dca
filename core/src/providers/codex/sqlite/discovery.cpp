/*
 * Walks the threads of the state database from the newest to the oldest and sorts out those whose
 * rollout is not complete. Queries take their rows from the state database, then the projection
 * states are attached, and only then can a thread be asked whether its rollout is complete. The
 * paged walk returns a position from which a later call goes on, while the listing functions read
 * their whole answer at once and fail above the safety limit. Path lookups first narrow by file
 * name in SQL and then compare whole paths here.
 */
#include "providers/codex/sqlite/discovery.h"

#include <algorithm>

#include "base/path.h"

#include "base/cancellation.h"
#include "base/environment.h"
#include "base/number.h"
#include "base/time.h"

namespace zarvick::codex {
namespace {

constexpr uint64_t DEFAULT_MAX_AGE_DAYS = 30;
constexpr size_t PAGE_SIZE = 128;

// A setting of 0 gives the smallest possible time, which lets every age through; the saturating
// steps keep a huge number of days from wrapping into a time in the future.
int64_t oldest_update_ms() {
  const uint64_t days = codex_sqlite_max_age_days();
  if (days == 0) return INT64_MIN;
  return saturating_sub(current_time_ms(), saturating_mul(saturating_cast<int64_t>(days), MS_PER_DAY));
}

/// ?1 and ?2 are taken; the placeholders of `condition` begin at ?3.
Result<Threads> query_newest(sql::Connection& state, int64_t oldest_ms, size_t limit, std::string_view condition,
                             sql::Arguments values = {}) {
  // The bound and the limit go in front of the caller's values, which is why those start at ?3.
  values.insert(values.begin(), {oldest_ms, limit});
  return query_codex_threads(
      state, fmt::format("updated_at_ms >= ?1 {} ORDER BY updated_at_ms DESC, id DESC LIMIT ?2", condition), values);
}

Result<Threads> query_codex_thread_page(sql::Connection& state, int64_t oldest_ms,
                                        const std::optional<ThreadPosition>& after) {
  if (!after) return query_newest(state, oldest_ms, PAGE_SIZE, "");
  // Resumes strictly after the last thread in the order of time and then id, both descending.
  // After (500, "b") come the threads at 500 with an id below "b", then those before 500, so equal
  // times neither repeat nor skip a thread.
  return query_newest(state, oldest_ms, PAGE_SIZE, "AND updated_at_ms <= ?3 AND (updated_at_ms < ?3 OR id < ?4)",
                      {after->updated_at_ms, after->thread_id});
}

Result<void> check_discovered_count(size_t count, std::string_view what) {
  if (count > SAFETY_LIMIT) return fail("Codex {} discovery exceeds safety limit", what);
  return {};
}

Result<ThreadDiscoveryPage> walk_threads(const CodexSqlitePair& pair, sql::Connection& state,
                                         std::optional<ThreadPosition> after, size_t batch_limit) {
  // Taken once, so that all pages of this call share the same age bound.
  const int64_t oldest_ms = oldest_update_ms();
  ThreadDiscoveryPage found{.position = std::move(after)};
  while (true) {
    TRY(check_sweep_cancelled());
    Threads page = TRY(query_codex_thread_page(state, oldest_ms, found.position));
    TRY(attach_projection_states(pair, page));
    for (Thread& thread : page) {
      // The 1 stands for the thread at hand, which is in neither list yet; a total equal to the
      // limit still passes.
      TRY(check_discovered_count(found.threads.size() + found.complete_rollout_ids.size() + 1, "thread"));
      // Must come before the moves below, which empty the thread's id.
      found.position = {thread.updated, thread.id};
      if (thread.rollout_is_complete()) {
        found.complete_rollout_ids.push_back(std::move(thread.id));
      } else {
        found.threads.push_back(std::move(thread));
        // Only incomplete threads count towards the batch. The rest of the page is dropped and
        // read again by the next call, since the position stops at this thread.
        if (found.threads.size() == batch_limit) return found;
      }
    }
    // A page below 128 rows is the last one; a full one may not be, so another query follows.
    if (page.size() < PAGE_SIZE) return found;
  }
}

/// ?3 is the file names of the paths as a JSON array. The databases may spell a rollout's path otherwise than a walk
/// does ("a//b", a trailing "/"), so a path is found by its name and compared by its components, as a sweep of every
/// file compares it.
constexpr std::string_view ROLLOUT_NAMED_AMONG =
    "AND EXISTS (SELECT 1 FROM json_each(?3) WHERE instr(rollout_path, value) > 0)";

/// A path that is no UTF-8 cannot be the text of a thread's rollout path.
std::string names_as_json(const std::vector<std::string>& paths) {
  json::Array texts;
  for (const std::string& path : paths) {
    const TextView name = file_name(path);
    // An empty name is left out because instr finds it in every text, which would make every
    // rollout path match.
    if (name && !name->empty() && is_valid_utf8(*name)) texts.emplace_back(*name);
  }
  return json::to_text(json::Value(std::move(texts)));
}

bool is_among(std::string_view rollout, const std::vector<std::string>& paths) {
  return std::ranges::any_of(paths, [&](const std::string& path) { return paths_equal(rollout, path); });
}

Result<Threads> list_incomplete(const CodexSqlitePair& pair, std::string_view what, std::string_view condition,
                                const sql::Arguments& values = {}) {
  Threads threads = TRY(pair.read_state([&](sql::Connection& state) {
    // One row more than allowed is asked for, so that an excess is seen and fails instead of
    // passing as a shortened list.
    return query_newest(state, oldest_update_ms(), SAFETY_LIMIT + 1, condition, values);
  }));
  TRY(check_discovered_count(threads.size(), what));
  TRY(attach_projection_states(pair, threads));
  // Runs after the count check, so complete threads count towards the limit too.
  std::erase_if(threads, [](const Thread& thread) { return thread.rollout_is_complete(); });
  return threads;
}

}  // namespace

uint64_t codex_sqlite_max_age_days() {
  const std::string setting = env_var("ZARVICK_CODEX_SQLITE_MAX_AGE_DAYS").value_or("");
  // An unset variable, or text that does not parse as a number, gives 30 days.
  return parse_integer<uint64_t>(trim(setting)).value_or(DEFAULT_MAX_AGE_DAYS);
}

Result<ThreadDiscoveryPage> discover_codex_threads(const CodexSqlitePair& pair, std::optional<ThreadPosition> after,
                                                   size_t batch_limit) {
  return pair.read_state([&](sql::Connection& state) { return walk_threads(pair, state, after, batch_limit); });
}

Result<Threads> list_incomplete_threads(const CodexSqlitePair& pair, const SessionIds& ids) {
  if (ids.empty()) return Threads();
  return list_incomplete(pair, "thread", "AND id IN (SELECT value FROM json_each(?3))", {json::to_text(ids)});
}

Result<std::set<std::string, PathLess>> list_sqlite_served_rollouts(
    const CodexSqlitePair& pair, const std::optional<std::vector<std::string>>& among) {
  const auto threads = among ? list_incomplete(pair, "rollout", ROLLOUT_NAMED_AMONG, {names_as_json(*among)})
                             : list_incomplete(pair, "rollout", "AND rollout_path IS NOT NULL");
  std::set<std::string, PathLess> paths;
  for (Thread& thread : TRY(threads)) {
    // Both conditions above drop rows with a NULL rollout path, so the path can be dereferenced.
    // The name search also matches parts of names, as "a.jsonl" in "ba.jsonl", so the whole path
    // decides.
    if (!among || is_among(*thread.rollout_path, *among)) paths.insert(std::move(*thread.rollout_path));
  }
  return paths;
}

Result<bool> some_thread_names_rollout(const CodexSqlitePair& pair, const std::vector<std::string>& paths,
                                       const SessionIds& thread_ids) {
  // Neither the age bound nor completeness is applied here. The first column tells whether the
  // thread itself was asked for, which settles the answer without comparing its path.
  const auto named = TRY(pair.read_state([&](sql::Connection& state) {
    return state.all<std::pair<bool, std::string>>(
        "SELECT id IN (SELECT value FROM json_each(?2)), rollout_path FROM threads WHERE history_mode = 'paginated' "
        "AND rollout_path IS NOT NULL AND (id IN (SELECT value FROM json_each(?2)) "
        "OR EXISTS (SELECT 1 FROM json_each(?1) WHERE instr(rollout_path, value) > 0))",
        names_as_json(paths), json::to_text(thread_ids));
  }));
  return std::ranges::any_of(named, [&](const auto& thread) { return thread.first || is_among(thread.second, paths); });
}

}  // namespace zarvick::codex
