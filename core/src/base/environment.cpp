/*
 * Answers lookups of variables from a copy of the environment that a scope object installs for the
 * current thread. The copy is shared by pointer, so handing it to a worker costs no second copy. A
 * second thread-local value, also set by a scope, decides whether guarded home folders are to be
 * skipped.
 */
#include "base/environment.h"

#include <unistd.h>

#include "base/path.h"
#include "base/text.h"

namespace zarvick {
namespace {

thread_local Environment installed_environment;
thread_local bool skip_protected_folders = false;

}  // namespace

Environment copy_process_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return std::make_shared<const std::vector<std::string>>(std::move(entries));
}

Environment thread_environment() {
  return installed_environment ? installed_environment : std::make_shared<const std::vector<std::string>>();
}

EnvironmentScope::EnvironmentScope(Environment environment)
    : ScopedValue(installed_environment, std::move(environment)) {}

std::optional<std::string> env_var(std::string_view name) {
  if (!installed_environment) return std::nullopt;
  for (const std::string& entry : *installed_environment) {
    // The character after the name must be '=', so HOME does not match "HOMEPATH=x". An entry
    // equal to the name is no overrun, since that index then reads the string's terminating NUL.
    if (entry.starts_with(name) && entry[name.size()] == '=') return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> env_path_if_set(std::string_view name) {
  auto value = env_var(name);
  return value && !is_blank(*value) ? value : std::nullopt;
}

std::string home_directory() { return first_present(env_var("HOME"), env_var("USERPROFILE")).value_or("."); }

SkipProtectedFoldersScope::SkipProtectedFoldersScope(bool skip) : ScopedValue(skip_protected_folders, skip) {}

bool is_protected_home_folder(std::string_view path) {
  if (!skip_protected_folders) return false;
  // Only the first component below the home counts: Documents/a is protected, src/Documents is
  // not. A path outside the home, or the home itself, leaves no component.
  const auto below_home = path_components(strip_path_prefix(path, home_directory()).value_or(""));
  return !below_home.empty() && is_one_of(below_home.front(), {"Documents", "Downloads", "Desktop"});
}

}  // namespace zarvick
