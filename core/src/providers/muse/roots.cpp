/*
 * Finds the logs on disk by their folder layout and sums up their state in a stamp. Top sessions
 * come from a sweep below the root that leaves subagents out, and each session's subagents are
 * then found by walking down from its log. The file list and the stamp use the same walk, so both
 * cover the same logs.
 */
#include "providers/muse/roots.h"

#include <cerrno>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/session_sweep.h"

namespace zarvick::muse {
namespace {

constexpr std::string_view LOG_NAME = "session.jsonl";
constexpr std::string_view SUBAGENT_FOLDER = "subagent";

// A missing log is an answer, not an error. A stray file "subagent/notes" leads to
// "subagent/notes/session.jsonl", whose stat fails with ENOTDIR and gives false. Other failures
// are passed on.
Result<bool> is_log_inside(std::string_view path, std::string_view canonical_folder) {
  auto status = stat_path(path);
  if (!status && (status.error().is(ErrorKind::NotFound) || status.error().os_error() == ENOTDIR)) return false;
  if (!TRY(with_context(std::move(status), "stat Muse subagent log {}", utf8_lossy(path))).is_regular()) return false;
  // Compares the places that links lead to. A link back to a parent session's folder resolves
  // above "subagent" and is refused, where following it would send the walk round in circles.
  const std::string resolved =
      TRY(with_context(canonical_path(path), "resolve Muse subagent log {}", utf8_lossy(path)));
  return path_starts_with(resolved, canonical_folder);
}

// Adds each child before going down into it, which gives the depth-first order that the stamp
// depends on.
Result<void> walk_muse_subagents(std::string_view log, Paths& found) {
  for (const std::string& child : TRY(list_muse_subagent_logs(log))) {
    TRY(check_sweep_cancelled());
    found.push_back(child);
    TRY(walk_muse_subagents(child, found));
  }
  return {};
}

}  // namespace

std::string sessions_root(const Home& home) {
  return join_path(home.env_or_home_relative("XDG_DATA_HOME", ".local/share"), "muse/sessions");
}

Result<Paths> collect_muse_session_logs(std::string_view root, const PathFilter& filter) {
  Paths paths = TRY(kit::collect_main_files(root, {"session", "jsonl"}, filter));
  // Drops "a/subagent/b/session.jsonl", since a subagent is read with the session at the top of
  // its tree and would otherwise be taken twice.
  std::erase_if(paths, [&](const std::string& path) {
    return file_name(path) != LOG_NAME || has_ancestor_below_root(path, root, SUBAGENT_FOLDER);
  });
  return paths;
}

// For "s/subagent/c/session.jsonl" the session's folder is "s/subagent/c", and its parent's name
// decides.
bool is_subagent_log(std::string_view log) {
  return parent_path(session_folder(log)).and_then(file_name) == SUBAGENT_FOLDER;
}

std::string_view session_folder(std::string_view log) { return parent_path(log).value_or(""); }

Result<Paths> list_muse_subagent_logs(std::string_view log) {
  const std::string_view folder = session_folder(log);
  const std::string children = join_path(folder, SUBAGENT_FOLDER);
  const auto entries =
      TRY(with_context(unless_not_found(list_directory(children)), "list Muse subagents {}", utf8_lossy(children)));
  Paths logs;
  if (!entries) return logs;
  // Resolves the session's folder and then appends "subagent", rather than resolving "subagent"
  // itself. If that folder is a link to elsewhere, its logs therefore count as outside.
  const std::string resolved = TRY(with_context(canonical_path(folder), "resolve Muse session {}", utf8_lossy(folder)));
  for (const DirectoryEntry& entry : *entries) {
    std::string path = join_path(entry.path, LOG_NAME);
    if (TRY(is_log_inside(path, join_path(resolved, SUBAGENT_FOLDER)))) logs.push_back(std::move(path));
  }
  return logs;
}

Result<Paths> list_muse_session_files(std::string_view log) {
  Paths files{std::string(log)};
  TRY(walk_muse_subagents(log, files));
  return files;
}

// Appends "|subagent/a/session.jsonl=" and that log's stamp for each subagent. Names are relative
// to the session's folder, so they do not depend on where it lies.
Result<std::string> muse_session_files_stamp(std::string_view log) {
  std::string stamp = file_source_stamp(TRY(stat_path(log)));
  Paths subagents;
  TRY(walk_muse_subagents(log, subagents));
  for (const std::string& path : subagents) {
    const std::string name = utf8_lossy(strip_path_prefix(path, session_folder(log)).value_or(path));
    stamp += fmt::format("|{}={}", name, file_source_stamp(TRY(stat_path(path))));
  }
  return stamp;
}

}  // namespace zarvick::muse
