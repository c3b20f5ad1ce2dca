#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/scoped.h"

// JavaScript may change the process's environment at any moment, so each call copies it on the JavaScript thread and
// its workers read only that copy. A thread without an `EnvironmentScope` sees an empty environment.

namespace zarvick {

/// "NAME=value" entries, shared and never changed.
using Environment = std::shared_ptr<const std::vector<std::string>>;

/// Call only where nothing can be changing the process's environment.
Environment copy_process_environment();

/// This thread's environment, to hand to the threads it starts. Never null.
Environment thread_environment();

class EnvironmentScope : ScopedValue<Environment> {
 public:
  explicit EnvironmentScope(Environment environment);
};

/// The variable's value when it is set, even to nothing.
std::optional<std::string> env_var(std::string_view name);

/// The variable's value, untrimmed, when it is set and not blank.
std::optional<std::string> env_path_if_set(std::string_view name);

/// `HOME`, else `USERPROFILE`, else ".", whatever their values.
std::string home_directory();

/// While it lives and `skip` is set, this thread keeps out of the folders that a desktop guards with a prompt.
class SkipProtectedFoldersScope : ScopedValue<bool> {
 public:
  explicit SkipProtectedFoldersScope(bool skip);
};

/// Whether this thread skips protected folders and `path` lies in the home's Documents, Downloads or Desktop.
bool is_protected_home_folder(std::string_view path);

}  // namespace zarvick
