/*
 * Chooses OpenClaw's state directory from the environment, and expands the configured roots into
 * the places where sessions are found. `default_roots` settles the base directory first, because
 * both the state directory and the profile directory may depend on it.
 */
#include "providers/openclaw/roots.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/roots.h"
#include "providers/openclaw/agents.h"
#include "providers/openclaw/descriptor.h"
#include "providers/openclaw/plugin.h"

namespace zarvick::openclaw {
namespace {

constexpr size_t MAX_PROFILE_BYTES = 64;

/// A launcher that has no value for a variable may export JavaScript's word for that.
std::optional<std::string> env_value(const Home& home, std::string_view variable) {
  const auto value = utf8_lossy(kit::env_value(home, variable).value_or(""));
  if (is_one_of(trim(value), {"", "null", "undefined"})) return std::nullopt;
  return std::string(trim(value));
}

std::string expand_home(std::string_view base, std::string_view value) {
  // With the base "/home/a", "~/x" becomes "/home/a/x", while "~b/x" is left as it is.
  if (value == "~") return std::string(base);
  const auto rest = first_present(strip_prefix(value, "~/"), strip_prefix(value, "~\\"));
  return rest ? join_path(base, *rest) : std::string(value);
}

std::optional<std::string> env_path(const Home& home, std::string_view variable, std::string_view base) {
  const auto value = env_value(home, variable);
  if (!value) return std::nullopt;
  return join_path(current_directory().value_or(""), expand_home(base, *value));
}

bool names_a_profile(std::string_view name) {
  // `front` needs a name that is not empty, which `env_value` ensures by returning nothing for
  // blank values.
  return name.size() <= MAX_PROFILE_BYTES && is_ascii_alphanumeric(name.front()) && all_alphanumeric_or(name, "-_") &&
         !equals_ignoring_ascii_case(name, "default");
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  const auto own_home = env_path(home, "OPENCLAW_HOME", home.path);
  const auto base = own_home.value_or(home.path);
  // This wins over the profile. A "~" in it means `OPENCLAW_HOME` when that is set: "/srv/a" and
  // "~/s" give "/srv/a/s".
  if (const auto state = env_path(home, "OPENCLAW_STATE_DIR", base)) return {.roots = {*state}};

  const auto profile = env_value(home, "OPENCLAW_PROFILE");
  // A name that fails the test is no error; the plain ".openclaw" is used instead.
  if (profile && names_a_profile(*profile)) return {.roots = {join_path(base, ".openclaw-" + *profile)}};
  const auto root = join_path(base, ".openclaw");
  return {.roots = {root}, .default_root = own_home ? std::nullopt : std::optional(root)};
}

std::vector<ProviderRoot> Plugin::configured_roots(const ProviderRoots& roots) const {
  std::vector<ProviderRoot> entries;
  // A listing that fails counts as empty, so the other roots are still returned.
  for (const auto& database : list_agent_databases(roots).value_or(Paths())) {
    entries.push_back({absolute_normalized_path(parent_path(database).value_or("")), std::string(DATABASE_NAME)});
  }
  for (const auto& directory : list_legacy_session_dirs(roots).value_or(Paths())) {
    entries.push_back(provider_root_from_path(directory));
  }
  for (const auto& root : roots.configured_roots(SOURCE)) {
    entries.push_back(provider_root_from_path(join_path(root, "agents")));
  }
  return entries;
}

}  // namespace zarvick::openclaw
