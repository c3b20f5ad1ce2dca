/*
 * Gathers what a derivation depends on and later tests it against the present. A derivation starts
 * from `begin_git_inputs`; the two noting functions then append probes to whichever `GitInputs`
 * the thread's recording points at, and without a recording they only look. `GitInputsCheck`
 * repeats the probes through the same helpers that made them, so that equal text means an equal
 * finding.
 */
#include "project_identity/git_inputs.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"

namespace zarvick {
namespace {

thread_local GitInputs* recording = nullptr;

// Every variable that decides which of git's files are read, or where they are.
constexpr std::string_view ENVIRONMENT_VARIABLES[] = {
    "HOME", "USERPROFILE", "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_SYSTEM"};

/// A relative path is resolved from the process's directory, which matters only then.
std::string environment_text(std::string_view directory) {
  std::string text;
  bool relative = !is_absolute_path(directory);
  for (const std::string_view name : ENVIRONMENT_VARIABLES) {
    const auto value = env_var(name);
    // An unset variable gives "HOME" and an empty one "HOME=", so the two stay distinct. A value
    // that is a relative path makes the current directory count too.
    relative |= value && !value->empty() && !is_absolute_path(*value);
    text += value ? fmt::format("{}={}\n", name, *value) : fmt::format("{}\n", name);
  }
  return relative ? text + current_directory().value_or("") : text;
}

/// A directory is only ever asked whether it is one; a file is read, so any change to it counts.
std::optional<std::string> status_seen(std::string_view path) {
  const auto status = stat_path(path);
  if (!status) return std::nullopt;
  if (status->is_directory()) return "directory";
  return fmt::format("{}:{}:{}:{}:{}:{}", static_cast<int>(status->type), status->device, status->inode, status->size,
                     status->mtime_ns, status->ctime_ns);
}

std::optional<std::string> canonical_seen(std::string_view path) { return ok(canonical_path(path)); }

std::optional<std::string> seen_now(const GitProbe& probe) {
  return probe.resolved ? canonical_seen(probe.path) : status_seen(probe.path);
}

}  // namespace

// Keeps the recording it displaces, so recordings on a thread must end in the reverse order of
// their start. `inputs` must outlive this object.
GitInputsRecording::GitInputsRecording(GitInputs& inputs) : outer_(recording) { recording = &inputs; }

GitInputsRecording::~GitInputsRecording() { recording = outer_; }

void note_git_input(std::string_view path) {
  if (recording) recording->probes.push_back({.path = std::string(path), .seen = status_seen(path)});
}

std::optional<std::string> noted_canonical_path(std::string_view path) {
  auto canonical = canonical_seen(path);
  if (recording) recording->probes.push_back({.path = std::string(path), .resolved = true, .seen = canonical});
  return canonical;
}

GitInputs begin_git_inputs(std::string_view directory) {
  return {.environment = environment_text(directory), .protected_folder = is_protected_home_folder(directory)};
}

bool GitInputsCheck::still_hold(std::string_view directory, const GitInputs& inputs) {
  const GitInputs now = begin_git_inputs(directory);
  if (inputs.environment != now.environment || inputs.protected_folder != now.protected_folder) return false;
  return std::ranges::all_of(inputs.probes, [&](const GitProbe& probe) {
    // The map's key includes `resolved`, because one path may have both a status and a canonical
    // form. If a path was noted twice with different findings, the inputs cannot hold, since both
    // are compared with one answer.
    auto [at, added] = now_.try_emplace({probe.resolved, probe.path});
    if (added) at->second = seen_now(probe);
    return at->second == probe.seen;
  });
}

}  // namespace zarvick
