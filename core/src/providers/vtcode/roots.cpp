/*
 * Finds the session directories of the declared workspaces and translates between a journal's
 * path, its session id and its workspace. The roots made here are what `session_locator` later
 * matches a journal against.
 */
#include "providers/vtcode/roots.h"

#include <set>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/roots.h"
#include "providers/vtcode/format.h"

namespace zarvick::vtcode {
namespace {

// From /w/.vtcode/sessions/s1/events.jsonl, four steps up lead past the file, s1, sessions and
// .vtcode to /w.
constexpr int LEVELS_BELOW_WORKSPACE = 4;

std::vector<std::string> declared_workspaces(const Home& home) {
  if (!home.use_environment) return {home.path};
  const auto list = kit::env_value(home, "TOVANIHISTORY_VTCODE_WORKSPACES").value_or("");
  const auto entries = split(list, ":");
  return {entries.begin(), entries.end()};
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  // Relative workspaces need the current directory to resolve, so its failure is reported as such.
  if (const auto directory = current_directory(); !directory) {
    return {.root_error = fmt::format("VTCODE_INVALID_ROOT: cannot resolve workspace path: {}", directory.error())};
  }
  std::set<std::string, PathLess> roots;
  for (const auto& workspace : declared_workspaces(home)) {
    if (workspace.empty()) continue;
    const auto lexical = absolute_normalized_path(workspace);
    // A workspace that cannot be canonicalized keeps its lexical path. The set drops workspaces
    // that come to the same root.
    roots.insert(join_path(canonical_path(lexical).value_or(lexical), ".vtcode/sessions"));
  }
  return {.roots = {roots.begin(), roots.end()}};
}

Result<SessionLocator> session_locator(const ProviderRoots& roots, std::string_view journal) {
  const auto rooted = kit::split_at_root(roots, SOURCE, journal, kit::RootChoice::First);
  if (!rooted) return LABEL.fail("INVALID_PATH: outside declared workspace roots");
  if (!rooted->matches({"*", JOURNAL_NAME})) return LABEL.fail("INVALID_PATH: expected session/events.jsonl");
  const auto native_id = rooted->names.front();
  if (!is_valid_utf8(native_id)) return LABEL.fail("INVALID_PATH: non-UTF8 native id");
  // The root's digest keeps equal native ids in two workspaces apart.
  return SessionLocator{fmt::format("{}:{}", kit::hashed_root_label(rooted->root), native_id), std::string(native_id)};
}

std::optional<std::string> workspace_of(std::string_view journal) {
  return ancestor_path(journal, LEVELS_BELOW_WORKSPACE).transform(utf8_lossy);
}

}  // namespace zarvick::vtcode
