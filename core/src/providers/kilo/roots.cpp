/*
 * Decides which database files are read and whether one is really gone. The environment or the
 * default names the root, and later checks accept only configured roots and sidecars that resolve
 * into the database's own directory.
 */
#include "providers/kit/roots.h"
#include "base/file.h"
#include "base/output.h"
#include "base/path.h"
#include "providers/kilo/plugin.h"

namespace zarvick::kilo {

PluginRoots default_roots(const Home& home) {
  const auto directory = join_path(kit::user_data_directory(home), "kilo");
  const auto chosen = kit::env_value(home, "KILO_DB");
  // A database in memory leaves no file to read, so this gives an error and no root.
  if (chosen && paths_equal(*chosen, ":memory:")) {
    return {.root_error = "KILO_DB=:memory: has no passive history database"};
  }
  const auto database = join_path(directory, chosen.value_or("kilo.db"));
  // A path from the environment is a root but not the default one.
  return {.roots = {database}, .default_root = chosen ? std::nullopt : std::optional(database)};
}

Result<kit::FoundDatabases> Plugin::find_databases(const ProviderRoots& roots, const PathFilter&) const {
  return kit::configured_databases(DESCRIPTOR, roots, std::nullopt, [](std::string_view path) {
    print_warning("Kilo configured database root unreadable: {}", utf8_lossy(path));
  });
}

Result<void> Plugin::judge_unreadable_roots(const kit::FoundDatabases& found) const {
  // One readable database is enough; the others have only been warned of.
  if (found.paths.empty()) return fail("Kilo configured database roots are unreadable");
  return {};
}

Result<void> Plugin::check_locator(const ProviderRoots& roots, std::string_view path) const {
  if (!kit::is_configured_root(roots, SOURCE, path)) return fail("Kilo locator must be a configured database");
  return {};
}

Result<bool> Plugin::has_sidecar(const ProviderRoots&, std::string_view sidecar) const {
  // A sidecar that does not exist is no error, just absent.
  const auto target = TRY(unless_not_found(canonical_path(sidecar)));
  if (!target) return false;
  const auto directory = parent_path(sidecar);
  if (!directory) return fail("Kilo database has no parent");
  // Both sides are resolved, so a linked directory is no escape: if /a links to /b, the sidecar
  // and its directory both lead to /b.
  if (parent_path(*target) == TRY(canonical_path(*directory))) return true;
  return fail("Kilo SQLite sidecar escapes configured database directory");
}

Result<bool> Plugin::has_vanished(const ProviderRoots& roots, std::string_view path) const {
  // Without its directory, the database may be merely out of reach, so it does not count as
  // vanished.
  if (!kit::is_configured_root(roots, SOURCE, path) || !is_directory(parent_path(path).value_or(""))) return false;
  if (TRY(kit::is_present(path))) return false;
  for (const auto& sidecar : kit::sidecar_paths(path)) {
    // A sidecar left behind also speaks against it.
    if (TRY(has_sidecar(roots, sidecar))) return false;
  }
  return true;
}

}  // namespace zarvick::kilo
