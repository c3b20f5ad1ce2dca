#include "providers/omp/roots.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/roots.h"

namespace zarvick::omp {
namespace {

constexpr size_t MAX_PROFILE_BYTES = 64;

bool is_lower_alphanumeric(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z'); }

bool is_reserved_device(std::string_view name) {
  const bool is_numbered_port =
      name.size() == 4 && is_one_of(name.substr(0, 3), {"com", "lpt"}) && is_ascii_digit(name[3]);
  return is_numbered_port || is_one_of(name, {"con", "prn", "aux", "nul"});
}

bool is_safe_profile(std::string_view name) {
  if (name.empty() || name.size() > MAX_PROFILE_BYTES) return false;
  if (!is_lower_alphanumeric(name.front()) || name.ends_with('.')) return false;
  return all_bytes(name, [](char c) { return is_lower_alphanumeric(c) || c == '-' || c == '.' || c == '_'; }) &&
         !is_reserved_device(name.substr(0, name.find('.')));
}

/// The profile that a variable's value names; absent for the default profile.
std::optional<std::string> named_profile(const std::optional<std::string>& value) {
  const auto name = trimmed_non_empty(value);
  return name == "default" ? std::nullopt : owned(name);
}

/// Where a profile lies below `base`, be that the OMP home or its place in the data home.
std::string profile_directory(std::string_view base, const std::optional<std::string>& profile) {
  return profile ? join_path(base, "profiles", *profile) : std::string(base);
}

/// The agent directory that the environment asks for, unless a named profile has merely left its own there.
std::optional<std::string> agent_override(const Home& home, std::string_view omp_home) {
  const auto value = kit::non_empty_env_text(home, "PI_CODING_AGENT_DIR");
  if (!value) return std::nullopt;
  auto directory = kit::expand_home(home, *value);
  const auto inherited = named_profile(kit::env_text(home, "PI_PROFILE"));
  const bool is_left_over = inherited && is_safe_profile(*inherited) &&
                            paths_equal(directory, join_path(profile_directory(omp_home, inherited), "agent"));
  return is_left_over ? std::nullopt : std::optional(std::move(directory));
}

std::string data_directory(const Home& home, const std::optional<std::string>& profile) {
  const auto omp_home = home.join(kit::non_empty_env_text(home, "PI_CONFIG_DIR").value_or(".omp"));
  const auto own = join_path(profile_directory(omp_home, profile), "agent");
  const auto agent = profile ? own : agent_override(home, omp_home).value_or(own);
  const auto data_home = kit::non_empty_env_text(home, "XDG_DATA_HOME");
  if (!data_home || !paths_equal(agent, own)) return agent;
  const auto moved = profile_directory(join_path(*data_home, "omp"), profile);
  return path_exists(moved) ? moved : agent;
}

}  // namespace

PluginRoots default_roots(const Home& home) {
  if (const auto sessions = kit::non_empty_env_text(home, "PI_CODING_AGENT_SESSION_DIR")) {
    return {.roots = {kit::expand_home(home, *sessions)}};
  }
  const auto profile =
      named_profile(first_present(kit::env_text(home, "OMP_PROFILE"), kit::env_text(home, "PI_PROFILE")));
  if (profile && !is_safe_profile(*profile)) {
    return {.root_error =
                "OMP_INVALID_PROFILE: use 1-64 lowercase safe filename characters, excluding reserved device names"};
  }
  return {.roots = {join_path(data_directory(home, profile), "sessions")}};
}

}  // namespace zarvick::omp
