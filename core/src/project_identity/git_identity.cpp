/*
 * Derives the project key of a directory. It climbs to the nearest repository, loads the
 * configuration, takes the URL of the remote "origin", rewrites its prefix and turns it into a
 * key. If any of these steps yields nothing, the directory's own path is the key.
 */
#include "project_identity/git_identity.h"

#include "base/file.h"
#include "base/path.h"
#include "project_identity/git_config.h"
#include "project_identity/git_inputs.h"
#include "project_identity/remote_url.h"

namespace zarvick {
namespace {

constexpr int MAX_DIRECTORIES_SEARCHED = 100;

/// In a linked worktree or a submodule, ".git" is a file that names the git directory.
std::optional<GitDirectories> follow_git_file(std::string_view worktree, std::string_view git_file) {
  const std::string text = read_small_git_file(git_file).value_or("");
  for (const std::string_view line : split_lines(text)) {
    const TextView named = trimmed_non_empty(strip_prefix(line, "gitdir:"));
    if (!named) continue;
    // The named path may be relative to the directory that holds the ".git" file.
    const std::string git = join_path(worktree, *named);
    const std::string commondir = join_path(git, "commondir");
    note_git_input(commondir);
    const std::string common = read_small_git_file(commondir).value_or("");
    // A linked worktree's "commondir" names the shared directory relative to its own git
    // directory, such as "../..". Without that file both are the same.
    return GitDirectories{git, is_blank(common) ? git : join_path(git, trim(common))};
  }
  return std::nullopt;
}

std::optional<GitDirectories> find_repository(std::string_view directory) {
  const std::string start = noted_canonical_path(directory).value_or(std::string(directory));
  TextView current = start;
  for (int searched = 0; current && searched < MAX_DIRECTORIES_SEARCHED; ++searched) {
    const std::string entry = join_path(*current, ".git");
    // Noted even where nothing exists, so that a repository created later at this level is
    // noticed.
    note_git_input(entry);
    if (is_directory(entry)) return GitDirectories{entry, entry};
    // A ".git" that is neither a directory nor a file with a "gitdir:" line does not end the
    // search.
    if (auto linked = follow_git_file(*current, entry)) return linked;
    // Above a text such as "C:\shop" lies the empty path, which would name this process's own directory.
    current = non_empty(parent_path(*current));
  }
  return std::nullopt;
}

TextView git_config_remote_url(const GitConfig& config, std::string_view remote) {
  for (const GitConfigEntry& entry : config) {
    // The first URL wins if the remote has several. The result points into the configuration,
    // which must outlive it.
    if (entry.section == "remote" && entry.subsection == remote && entry.key == "url") return entry.value;
  }
  return std::nullopt;
}

/// Applies the longest `url.<base>.insteadOf` prefix.
std::string git_url_instead_of(const GitConfig& config, std::string_view url) {
  std::string base;
  size_t replaced = 0;
  for (const GitConfigEntry& entry : config) {
    const bool is_rule = entry.section == "url" && entry.subsection && entry.key == "insteadof";
    // On a tie the earlier rule stays, and an empty value is skipped because its length is not
    // above 0. With "gh:" mapped to "base/", "gh:a/b" becomes "base/a/b"; with no matching rule
    // the URL comes back unchanged.
    if (!is_rule || entry.value.size() <= replaced || !url.starts_with(entry.value)) continue;
    base = *entry.subsection;
    replaced = entry.value.size();
  }
  return base.append(url.substr(replaced));
}

std::optional<std::string> origin_key(const GitDirectories& repository) {
  const GitConfig config = load_git_config(repository);
  const TextView url = git_config_remote_url(config, "origin");
  return url ? git_remote_project_key(git_url_instead_of(config, *url)) : std::nullopt;
}

}  // namespace

ProjectKey read_git_project_identity(std::string_view directory) {
  if (const auto repository = find_repository(directory)) {
    if (auto key = origin_key(*repository)) return {std::move(*key), ProjectKeyMethod::Remote};
  }
  // The path is kept as the caller gave it, not in the canonical form that the search used.
  return {std::string(directory), ProjectKeyMethod::Path};
}

}  // namespace zarvick
