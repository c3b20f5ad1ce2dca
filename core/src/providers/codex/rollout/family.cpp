#include "providers/codex/rollout/family.h"

#include <algorithm>
#include <map>
#include <ranges>
#include <set>

#include "base/file.h"
#include "base/number.h"
#include "base/path.h"
#include "base/time.h"
#include "providers/codex/rollout/meta.h"
#include "providers/codex/roots.h"
#include "transcript/file.h"

namespace zarvick::codex {
namespace {

constexpr int LEVELS_OF_A_DATE = 3;

constexpr std::string_view SELECT_FAMILY_LOCATORS = R"(
  WITH RECURSIVE family(id) AS (
    SELECT ?1
    UNION
    SELECT r.child_session_id FROM family f CROSS JOIN session_relationships r ON r.parent_session_id = f.id
    WHERE r.source = 'codex' AND r.relationship = 'delegated' AND +r.child_session_id IS NOT NULL)
  SELECT DISTINCT r.evidence_locator FROM family f CROSS JOIN session_relationships r ON r.parent_session_id = f.id
  WHERE r.source = 'codex' AND r.relationship = 'delegated' AND +r.evidence_locator IS NOT NULL)";

/// Where a day's rollouts and those of the next day lie.
struct DateWindow {
  Paths roots;
  /// Both as "{year}/{month}/{day}".
  std::string day;
  std::string next_day;
};

std::optional<int> date_field(std::string_view name, size_t max_digits) {
  return name.size() <= max_digits && all_bytes(name, is_ascii_digit) ? parse_integer<int>(name) : std::nullopt;
}

std::optional<std::string> day_after(std::span<const std::string_view> names) {
  const auto year = date_field(names[0], 4), month = date_field(names[1], 2), day = date_field(names[2], 2);
  const auto days = year && month && day ? days_since_epoch({*year, *month, *day}) : std::nullopt;
  if (!days) return std::nullopt;
  const Date next = date_of((*days + 1) * MS_PER_DAY);
  return fmt::format("{:04}/{:02}/{:02}", next.year, next.month, next.day);
}

/// A subagent may be archived while its parent is not, or the other way round.
Paths codex_sessions_roots_for(std::string_view root) {
  const auto home = parent_path(root);
  if (!home || !is_under_rollout_roots(root, *home)) return {std::string(root)};
  const auto roots = rollout_roots(*home);
  return {roots.begin(), roots.end()};
}

/// Absent unless the folder and the two above it are named as a date.
std::optional<DateWindow> rollout_date_window(std::string_view folder) {
  const auto components = path_components(folder);
  if (components.size() < LEVELS_OF_A_DATE) return std::nullopt;
  const auto names = std::span(components).last(LEVELS_OF_A_DATE);
  auto next_day = day_after(names);
  const auto root = ancestor_path(folder, 3);
  if (!next_day || !root) return std::nullopt;
  return DateWindow{codex_sessions_roots_for(*root), join(names, "/"), std::move(*next_day)};
}

/// The last folder that lies `levels` below the directory, relative to it.
Result<std::optional<std::string>> last_folder_below(std::string_view directory, int levels) {
  const Paths folders = TRY(list_subdirectories(directory));
  for (const std::string& folder : folders | std::views::reverse) {
    const std::string_view name = file_name(folder).value_or("");
    if (levels == 1) return std::string(name);
    if (const auto rest = TRY(last_folder_below(folder, levels - 1))) return join_path(name, *rest);
  }
  return std::nullopt;
}

Paths folders_to_search(std::string_view folder) {
  const auto window = rollout_date_window(folder);
  if (!window) return {std::string(folder)};
  Paths folders;
  for (const std::string& root : window->roots) {
    folders.insert(folders.end(), {join_path(root, window->day), join_path(root, window->next_day)});
  }
  return folders;
}

Result<Paths> family_candidates(sql::Connection& store, std::string_view folder, std::string_view session_id) {
  Paths candidates;
  for (const std::string& searched : folders_to_search(folder)) {
    std::ranges::move(TRY(collect_codex_rollouts(searched)), std::back_inserter(candidates));
  }
  std::ranges::copy_if(TRY(store.all<std::string>(SELECT_FAMILY_LOCATORS, session_id)), std::back_inserter(candidates),
                       is_regular_transcript);
  sort_unique_paths(candidates);
  return candidates;
}

struct Child {
  std::string session_id;
  std::string path;
};

/// Each parent's children are taken out as they are visited, so a cycle ends.
Paths descendants(std::map<std::string, std::vector<Child>> children, const std::string& session_id) {
  Paths paths;
  for (std::vector parents{session_id}; !parents.empty();) {
    auto brood = children.extract(parents.back());
    parents.pop_back();
    if (!brood) continue;
    for (Child& child : brood.mapped()) {
      if (child.session_id == session_id) continue;
      paths.push_back(std::move(child.path));
      parents.push_back(std::move(child.session_id));
    }
  }
  sort_unique_paths(paths);
  return paths;
}

}  // namespace

Result<bool> related_window_is_complete(std::string_view rollout_path) {
  const auto window = parent_path(rollout_path).and_then(rollout_date_window);
  if (!window) return false;
  for (const std::string& root : window->roots) {
    if (TRY(last_folder_below(root, LEVELS_OF_A_DATE)) > window->next_day) return false;
  }
  return true;
}

Result<FamilyRollouts> collect_codex_family_rollouts(sql::Connection& store, std::string_view rollout_path,
                                                     const std::string& session_id) {
  FamilyRollouts family;
  const auto folder = parent_path(rollout_path);
  if (!folder) return family;

  std::map<std::string, std::vector<Child>> children;
  for (std::string& path : TRY(family_candidates(store, *folder, session_id))) {
    if (paths_equal(path, rollout_path)) continue;
    const CodexRolloutHead head = read_codex_rollout_head(path);
    family.bytes_read += head.bytes_read;
    const auto& meta = head.meta;
    if (!meta) continue;
    if (meta->names_parent()) children[*meta->parent_session_id].push_back({meta->session_id, std::move(path)});
  }
  family.paths = descendants(std::move(children), session_id);
  return family;
}

}  // namespace zarvick::codex
