/*
 * Finds the Hermes databases and gives them labels. The roots come from the environment or fall
 * back to a directory in the home; under each, one database may lie at the top and one in each
 * profile directory. The search distinguishes what is absent, which it skips, from what cannot be
 * read or leaves the roots, which fails it as a whole. The shape of a database path is defined
 * twice, by the search and by is_database_of, and both must accept the same places.
 */
#include "providers/kit/roots.h"
#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "providers/hermes/plugin.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/retirement.h"
#include "transcript/walk.h"

namespace zarvick::hermes {
namespace {

constexpr std::string_view DATABASE = "state.db";
constexpr std::string_view PROFILES = "profiles";
constexpr size_t MAX_PROFILE_ENTRIES = 1024;

/// A "$NAME" or "${NAME}". The name is empty when the "$" starts neither.
struct Reference {
  std::string_view text;
  std::string_view name;
};

// The text must begin with "$". For "${HOME}/x" the closing brace is at 6, which gives the text
// "${HOME}" and the name "HOME".
Reference reference_at(std::string_view text) {
  if (text.starts_with("${")) {
    const size_t close = text.find('}');
    // With no closing brace the whole rest is taken as plain text, so a later "$B" in "${A/$B" is
    // not expanded either.
    if (close == std::string_view::npos) return {text};
    return {text.substr(0, close + 1), text.substr(2, close - 2)};
  }
  // Starts after the "$". If no name character follows, the text is the "$" alone and the name is
  // empty.
  size_t end = 1;
  while (end < text.size() && (is_ascii_alphanumeric(text[end]) || text[end] == '_')) ++end;
  return {text.substr(0, end), text.substr(1, end - 1)};
}

/// A reference to a variable that is not set stays as it is, and values are not expanded again.
std::string expand_variables(const Home& home, std::string_view text) {
  std::string expanded;
  for (size_t dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$')) {
    const auto reference = reference_at(text.substr(dollar));
    const auto value = reference.name.empty() ? std::nullopt : kit::env_text(home, reference.name);
    expanded.append(text.substr(0, dollar)).append(TextView(value).value_or(reference.text));
    // The reference holds at least the "$", so each round shortens the text and the loop ends. In
    // "a/$X/b" the first round consumes "a/$X" and leaves "/b".
    text.remove_prefix(dollar + reference.text.size());
  }
  return expanded.append(text);
}

Result<void> add_database_in(std::string_view directory, Paths& databases) {
  auto database = join_path(directory, DATABASE);
  // A missing database is no error, since a home or profile may not have one yet.
  if (TRY(kit::is_present(database))) databases.push_back(std::move(database));
  return {};
}

Result<void> add_profiles(const ProviderRoots& roots, std::string_view directory, Paths& databases) {
  if (!TRY(kit::is_present(directory))) return {};
  TRY(kit::ensure_rooted(roots, SOURCE, directory));
  const auto entries = TRY(list_directory(directory));
  // Counts every entry of the directory, plain files included, and fails before looking at one of
  // them. 1024 entries pass, 1025 fail.
  if (entries.size() > MAX_PROFILE_ENTRIES) {
    return fail("Hermes profile enumeration exceeds {} entries", MAX_PROFILE_ENTRIES);
  }
  for (const auto& entry : entries) {
    TRY(check_sweep_cancelled());
    // A profile that leads nowhere or out of the roots fails the enumeration, so that none of its sessions is retired.
    TRY(kit::ensure_rooted(roots, SOURCE, entry.path));
    // A plain file among the profiles is passed over, though it too had to lie within the roots.
    if (is_directory(entry.path)) TRY(add_database_in(entry.path, databases));
  }
  return {};
}

bool is_database_of(std::string_view root, std::string_view path) {
  const auto rest = strip_path_prefix(path, root);
  if (!rest) return false;
  const kit::RootedPath rooted{root, path_components(*rest)};
  // Accepts {root}/state.db and {root}/profiles/dev/state.db, but not a state.db lying directly in
  // the profiles directory.
  return rooted.matches({DATABASE}) || rooted.matches({PROFILES, "*", DATABASE});
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  if (const auto chosen = home.env_path("HERMES_HOME")) {
    // Text that is not valid UTF-8 is used as it stands, without trimming or expansion.
    if (!is_valid_utf8(*chosen)) return {.roots = {*chosen}};
    // Variables are expanded before the home, so a "~" at the start of a variable's value is
    // expanded as well.
    return {.roots = {kit::expand_home(home, expand_variables(home, trim(*chosen)))}};
  }
  // The suffix is joined without a separator: "-dev" gives ".hermes-dev". This branch alone names
  // a default root.
  const auto root = home.join(".hermes" + kit::env_text(home, "HERMES_DATA_DIR_SUFFIX").value_or(""));
  return {.roots = {root}, .default_root = root};
}

std::vector<ProviderRoot> Plugin::configured_roots(const ProviderRoots& roots) const {
  const auto homes = roots.configured_roots(SOURCE);
  // A failed search counts as having found nothing, so one broken profile does not take the homes
  // out of the result.
  auto paths = find_databases(roots, std::nullopt).value_or(kit::FoundDatabases()).paths;
  paths.insert(paths.end(), homes.begin(), homes.end());
  auto places = kit::places_to_watch(std::move(paths), DATABASE);
  // Added whether or not the directory exists, so the place is covered before the first profile is
  // created.
  for (const auto& home : homes) places.push_back({absolute_normalized_path(join_path(home, PROFILES))});
  return places;
}

Result<kit::FoundDatabases> Plugin::find_databases(const ProviderRoots& roots, const PathFilter&) const {
  kit::FoundDatabases found;
  for (const auto& root : roots.configured_roots(SOURCE)) {
    TRY(check_sweep_cancelled());
    // The check for presence comes first, so a configured root that does not exist is skipped
    // instead of failing the search.
    if (!TRY(kit::is_present(root))) continue;
    TRY(kit::ensure_rooted(roots, SOURCE, root));
    TRY(add_database_in(root, found.paths));
    TRY(add_profiles(roots, join_path(root, PROFILES), found.paths));
  }
  // Roots may overlap or repeat, which would list the same database twice.
  sort_unique_paths(found.paths);
  return found;
}

Result<void> Plugin::check_locator(const ProviderRoots&, std::string_view path) const {
  if (file_name(path) != DATABASE) return fail("Hermes locator must name {}", DATABASE);
  return {};
}

Result<std::string> Plugin::label_of(const ProviderRoots& roots, std::string_view path) const {
  const auto directory = parent_path(path);
  if (!directory) return LABEL.fail(fmt::format("INVALID_PATH: {} has no parent", utf8_lossy(path)));
  if (const auto home = roots.default_root_if_configured(SOURCE)) {
    const auto profile = strip_path_prefix(*directory, join_path(*home, PROFILES));
    // The name is written in hex, which keeps the label to plain characters whatever the directory
    // is called: the profile "dev" becomes "profile:646576". Databases outside the default root's
    // profiles take the label of their root.
    if (profile) return "profile:" + hex_encode(*profile);
  }
  return kit::root_label(roots, SOURCE, *directory);
}

Result<bool> Plugin::has_vanished(const ProviderRoots& roots, std::string_view path) const {
  // Passes the path shape along, so that a path is judged against a root in which it could be a
  // Hermes database.
  return kit::is_gone_from_its_root(roots, SOURCE, path, is_database_of);
}

}  // namespace zarvick::hermes
