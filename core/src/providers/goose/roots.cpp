/*
 * Locates Goose's session store, a single database at sessions/sessions.db below each data root.
 * database_in fixes that layout: discovery builds its candidates with it, and the locator and
 * vanished checks compare a given path against it. label_of goes the other way, from the database
 * back up to its root.
 */
#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "providers/goose/plugin.h"
#include "providers/kit/listing.h"
#include "providers/kit/roots.h"
#include "providers/kit/write/retirement.h"
#include "transcript/walk.h"

namespace zarvick::goose {
namespace {

constexpr std::string_view SESSIONS_DIRECTORY = "sessions";
constexpr std::string_view DATABASE = "sessions.db";

std::string database_in(std::string_view root) { return join_path(root, SESSIONS_DIRECTORY, DATABASE); }

bool is_database_of(std::string_view root, std::string_view path) { return paths_equal(database_in(root), path); }

}  // namespace

PluginRoots default_roots(const Home& home) {
  // An absolute GOOSE_PATH_ROOT replaces the user data directory, and its data subdirectory
  // becomes the root: /srv/g leads to /srv/g/data/sessions/sessions.db. No default_root is set in
  // this case.
  if (const auto chosen = kit::absolute_env(home, "GOOSE_PATH_ROOT")) return {.roots = {join_path(*chosen, "data")}};
  const auto root = join_path(kit::user_data_directory(home), "goose");
  return {.roots = {root}, .default_root = root};
}

std::vector<ProviderRoot> Plugin::configured_roots(const ProviderRoots& roots) const {
  // A failed search counts as nothing found, so the configured sessions directories added below
  // are still watched.
  auto paths = find_databases(roots, std::nullopt).value_or(kit::FoundDatabases()).paths;
  for (const auto& root : roots.configured_roots(SOURCE)) paths.push_back(join_path(root, SESSIONS_DIRECTORY));
  return kit::places_to_watch(std::move(paths), DATABASE);
}

Result<kit::FoundDatabases> Plugin::find_databases(const ProviderRoots& roots, const PathFilter&) const {
  kit::FoundDatabases found;
  for (const auto& root : TRY(kit::usable_roots(roots, SOURCE))) {
    TRY(check_sweep_cancelled());
    const auto status = TRY(unless_not_found(stat_path(root)));
    // A root that does not exist is skipped, while another stat error, or a root that is no
    // directory, fails the whole search instead of passing for an empty one.
    if (!status) continue;
    if (!status->is_directory()) return fail("Goose data root is not a directory");
    auto database = database_in(root);
    if (TRY(kit::is_present_in_roots(DESCRIPTOR, roots, database))) found.paths.push_back(std::move(database));
  }
  sort_unique_paths(found.paths);
  return found;
}

Result<void> Plugin::check_locator(const ProviderRoots& roots, std::string_view path) const {
  if (file_name(path) != DATABASE) return fail("Goose locator must name {}", DATABASE);
  // Whole paths are compared, so a sessions.db that lies elsewhere below a root is refused.
  const auto holds_it = [&](const std::string& root) { return paths_equal(database_in(root), path); };
  if (std::ranges::any_of(roots.configured_roots(SOURCE), holds_it)) return {};
  return fail("Goose locator must be the configured session database");
}

Result<std::string> Plugin::label_of(const ProviderRoots& roots, std::string_view path) const {
  // Undoes database_in: two levels above /d/sessions/sessions.db lies /d.
  const auto root = ancestor_path(path, 2);
  if (!root) return LABEL.fail(fmt::format("INVALID_PATH: {} has no data root", utf8_lossy(path)));
  return kit::root_label(roots, SOURCE, *root);
}

Result<bool> Plugin::has_vanished(const ProviderRoots& roots, std::string_view path) const {
  return kit::is_gone_from_its_root(roots, SOURCE, path, is_database_of);
}

}  // namespace zarvick::goose
