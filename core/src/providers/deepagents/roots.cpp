/*
 * Works out where the databases lie and decides what a missing or unreadable one means. The
 * default roots come from the environment or else the home directory, and locators are then held
 * against the configured roots. A database counts as vanished only after its directory proved to
 * be listable and a second look still finds no file.
 */
#include "providers/kit/roots.h"
#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "providers/deepagents/plugin.h"
#include "sql/foreign.h"

namespace zarvick::deepagents {
namespace {

constexpr std::string_view DATABASE_IN_HOME = ".state/sessions.db";

// Only a leading "~" is replaced: with the home "/home/u", "~/x" becomes "/home/u/x". Any other
// value is returned as it stands, even a relative one.
std::optional<std::string> path_from(const Home& home, std::string_view variable) {
  const auto value = kit::non_empty_env(home, variable);
  const auto rest = value ? strip_path_prefix(*value, "~") : std::nullopt;
  return rest ? home.join(*rest) : value;
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  if (const auto database = path_from(home, "DEEPAGENTS_SESSIONS_DB")) return {.roots = {*database}};
  if (const auto directory = path_from(home, "DEEPAGENTS_HOME")) {
    if (!is_absolute_path(*directory)) return {.root_error = "DEEPAGENTS_HOME must be absolute or start with ~/"};
    return {.roots = {join_path(*directory, DATABASE_IN_HOME)}};
  }
  const auto database = join_path(home.path, ".deepagents", DATABASE_IN_HOME);
  // Only this branch sets `default_root`, which tells the built-in path from one that the
  // environment chose.
  return {.roots = {database}, .default_root = database};
}

std::vector<std::string> database_directories(const ProviderRoots& roots) {
  std::vector<std::string> directories;
  for (const auto& database : roots.configured_roots(SOURCE)) {
    // A path without a parent adds nothing, and two databases in one directory name it twice.
    if (const auto directory = parent_path(database)) directories.emplace_back(*directory);
  }
  return directories;
}

Result<kit::FoundDatabases> Plugin::find_databases(const ProviderRoots& roots, const PathFilter& filter) const {
  return kit::configured_databases(DESCRIPTOR, roots, filter);
}

Result<void> Plugin::judge_unreadable_roots(const kit::FoundDatabases& found) const {
  if (found.paths.empty()) return fail("all configured DeepAgents databases are unreadable");
  print_warning("DeepAgents discovery skipped {} unreadable database root(s)", found.unreadable);
  return {};
}

Result<void> Plugin::check_locator(const ProviderRoots& roots, std::string_view path) const {
  if (!kit::is_configured_root(roots, SOURCE, path)) return fail("DeepAgents locator is not a configured database");
  return {};
}

Result<Candidates> Plugin::inventory_of(const ProviderRoots& roots, std::string_view path) const {
  // The callback does nothing: the database is read only so that a failure ends the inventory
  // before any file is stamped.
  TRY(read_database(roots, path, [](const kit::Database&) { return Result<void>(); }));
  return stamp_files(roots, path);
}

Result<bool> Plugin::has_vanished(const ProviderRoots& roots, std::string_view path) const {
  const auto directory = parent_path(path);
  if (!directory || !kit::is_configured_root(roots, SOURCE, path) || TRY(kit::is_present(path))) return false;
  // An unreadable directory hides its files too, so failing to list it is an error and not a
  // deletion.
  TRY(with_context(list_directory(*directory), "DeepAgents database parent is not a readable directory"));
  // An empty log and an index are what a reader leaves: only a writer's sidecar means that the database is coming back.
  if (TRY(sql::has_writer_sidecar(path))) return false;
  // Looks again, since the file may have come back during the checks above.
  return !TRY(kit::is_present(path));
}

}  // namespace zarvick::deepagents
