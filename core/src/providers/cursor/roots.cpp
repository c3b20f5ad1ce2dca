/*
 * Finds transcript files below the projects root and reads ids and working directories out of
 * their paths. A full discovery walks each project folder; a filtered one walks only what the
 * selected entries name, then removes repeats. Both go through ProjectWalk, which appends to one
 * list shared by all projects. The functions at the end work on a single session folder or path,
 * and the walk uses them too, so the layout is judged by the same rules in both places.
 */
#include "providers/cursor/roots.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "base/cancellation.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "providers/kit/listing.h"
#include "transcript/root_entries.h"

namespace zarvick::cursor {
namespace {

constexpr std::string_view TRANSCRIPTS = "agent-transcripts";
constexpr std::string_view SUBAGENTS = "subagents";

// "home-dev-app" becomes "/home/dev/app". A name that is not valid UTF-8 becomes "/" alone.
std::string decode_cursor_project_dir(std::string_view name) {
  return is_valid_utf8(name) ? '/' + replace_all(name, "-", "/") : "/";
}

// The shape of the path is tested first, so the file system is asked only about paths that fit.
bool is_subagent_transcript(std::string_view path) { return cursor_subagent_ids(path) && is_regular_file(path); }

/// Collects the transcripts of one project's folder.
class ProjectWalk {
 public:
  ProjectWalk(std::string_view folder, TranscriptRefs& found)
      : sessions_(join_path(folder, TRANSCRIPTS)),
        project_(decode_cursor_project_dir(file_name(folder).value_or(""))),
        found_(found) {}

  Result<void> add_all() {
    // A project without this folder has no transcripts, which is not an error.
    if (!is_directory(sessions_)) return {};
    for (const std::string& session : TRY(list_subdirectories(sessions_))) {
      TRY(check_sweep_cancelled());
      add_main(session);
      TRY(add_subagents(session));
    }
    return {};
  }

  /// What a path with these components below the project's folder selects.
  Result<void> add_selected(std::span<const std::string_view> names) {
    if (!names.empty() && names[0] != TRANSCRIPTS) return {};
    // The project's folder or "agent-transcripts" itself selects every session in it.
    if (names.size() <= 1) return add_all();
    const std::string session = join_path(sessions_, names[1]);
    const bool is_whole_session = names.size() == 2;
    // Below a session, any name but "subagents" selects the main transcript, whether or not it is
    // that file's name.
    if (is_whole_session || names[2] != SUBAGENTS) add_main(session);
    if (is_whole_session || (names[2] == SUBAGENTS && names.size() == 3)) return add_subagents(session);
    if (names[2] != SUBAGENTS) return {};
    // Here a fourth component is certain: the cases with two or three have returned. Components
    // after it are ignored.
    if (std::string path = join_path(session, SUBAGENTS, names[3]); is_subagent_transcript(path)) add(std::move(path));
    return {};
  }

 private:
  void add_main(std::string_view session) {
    const std::string_view id = file_name(session).value_or("");
    std::string path = join_path(session, fmt::format("{}.jsonl", id));
    if (!is_valid_utf8(id)) return;
    // Anything else in its place, or nothing, is passed over in silence, and its subagents are still listed.
    if (is_regular_file(path)) add(std::move(path));
  }

  Result<void> add_subagents(std::string_view session) {
    for (std::string& path : TRY(list_cursor_subagents(session))) add(std::move(path));
    return {};
  }

  void add(std::string path) {
    // The id is copied out before the path is moved into the list. For a main transcript it equals
    // the session folder's name, for a subagent it is the child's id.
    std::string id(file_stem(path).value_or(""));
    found_.push_back({std::move(path), std::move(id), project_});
  }

  const std::string sessions_;
  const std::string project_;
  TranscriptRefs& found_;
};

Result<TranscriptRefs> discover_selected(std::string_view root, RootEntries entries) {
  TranscriptRefs found;
  for (const std::string& entry : entries) {
    TRY(check_sweep_cancelled());
    const auto names = path_components(strip_path_prefix(entry, root).value_or(""));
    // The first component is the project's folder; the rest says what to take from it. An entry
    // with no component below the root selects nothing.
    if (!names.empty()) TRY(ProjectWalk(join_path(root, names[0]), found).add_selected(std::span(names).subspan(1)));
  }
  // Entries can overlap, such as a session's folder and a file in it, and then find one transcript
  // twice. Removing repeats compares neighbours only, so the sort must come first.
  std::ranges::sort(found, PathLess(), &TranscriptRef::path);
  found.erase(std::ranges::unique(found, paths_equal, &TranscriptRef::path).begin(), found.end());
  return found;
}

}  // namespace

std::string projects_root(const Home& home) { return home.join(".cursor/projects"); }

Result<TranscriptRefs> discover_cursor_project(std::string_view root, const PathFilter& filter) {
  if (root_is_outside(filter, root) || root_partially_selected(filter, root)) return discover_selected(root, *filter);
  TranscriptRefs found;
  for (const std::string& project : TRY(list_subdirectories(root))) {
    TRY(check_sweep_cancelled());
    TRY(ProjectWalk(project, found).add_all());
  }
  return found;
}

Result<std::vector<std::string>> list_cursor_subagents(std::string_view session_folder) {
  const std::string folder = join_path(session_folder, SUBAGENTS);
  std::vector<std::string> paths;
  auto entries = list_directory(folder);
  // A session without subagents has no such folder. Any other failure to list it is returned, so
  // that it does not pass for an empty list.
  if (!entries && contains(std::array{ENOENT, ENOTDIR}, entries.error().os_error())) return paths;
  for (DirectoryEntry& entry : TRY(with_context(std::move(entries), "list {}", utf8_lossy(folder)))) {
    if (is_subagent_transcript(entry.path)) paths.push_back(std::move(entry.path));
  }
  return paths;
}

std::optional<std::string> cursor_project_of(std::string_view path) {
  const auto names = path_components(path);
  // Searches from the end, so "/srv/projects/x/projects/y-z" gives "/y/z". A final "projects" has
  // nothing below it and is not considered.
  for (size_t below = names.size(); below-- > 1;) {
    if (names[below - 1] != "projects") continue;
    return is_valid_utf8(names[below]) ? std::optional(decode_cursor_project_dir(names[below])) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<SubagentIds> cursor_subagent_ids(std::string_view path) {
  const auto names = path_components(path);
  // The length is checked before the last four components are taken, and the extension before the
  // stem is dereferenced.
  if (names.size() < 4 || file_extension(path) != "jsonl") return std::nullopt;
  // For ".../agent-transcripts/p1/subagents/c1.jsonl" these are the four names shown, which makes
  // "p1" the parent and "c1" the child.
  const auto last = std::span(names).last<4>();
  const SubagentIds ids{.parent = last[1], .child = *file_stem(path)};
  const bool fits =
      last[0] == TRANSCRIPTS && last[2] == SUBAGENTS && is_valid_utf8(ids.parent) && is_valid_utf8(ids.child);
  return fits ? std::optional(ids) : std::nullopt;
}

}  // namespace zarvick::cursor
