/*
 * Collects the configuration that applies to a repository, as one flat list of entries in reading
 * order. The system's file comes first, then the user's, the repository's and, if enabled, the
 * worktree's. Each is loaded as a tree with its own budget: a file is parsed, and an include is
 * expanded at the place where it stands. The environment, the git directory and the checked-out
 * branch decide which files and conditional includes count. Files consulted on the way are noted
 * as git inputs, so that a later check can see when they change.
 */
#include "project_identity/git_config.h"

#include <span>

#include "base/environment.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "project_identity/git_inputs.h"

namespace zarvick {
namespace {

using OptionalPath = std::optional<std::string>;

// The file that git reads is at depth 0, so a file at depth 10 is still read but its own includes
// are not followed.
constexpr int MAX_INCLUDE_DEPTH = 10;
// Each file that git reads, with all that it includes, reads at most this many files and bytes. Without a bound, a
// file that includes another several times at each of ten levels is read that number to the tenth power of times.
constexpr int MAX_FILES_PER_TREE = 64;
constexpr uint64_t MAX_BYTES_PER_TREE = 16 << 20;
// A reference or a path, with room to spare.
constexpr uint64_t MAX_SMALL_GIT_FILE = 64 << 10;

OptionalPath git_home_dir() { return owned(non_empty(first_present(env_var("HOME"), env_var("USERPROFILE")))); }

OptionalPath path_below(TextView directory, std::string_view relative) {
  return directory ? OptionalPath(join_path(*directory, relative)) : std::nullopt;
}

OptionalPath system_config_file() {
  const std::string suppressed = ascii_lower(env_var("GIT_CONFIG_NOSYSTEM").value_or(""));
  // Only these values leave the system file in use; any other text, such as "1" or "yes",
  // suppresses it.
  if (!is_one_of(suppressed, {"", "0", "no", "off", "false"})) return std::nullopt;
  return env_var("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig");
}

std::vector<OptionalPath> global_config_files() {
  // A file named here replaces both of the usual ones.
  if (const auto file = env_var("GIT_CONFIG_GLOBAL")) return {file};
  const OptionalPath home = git_home_dir();
  // The file under the configuration directory comes before .gitconfig, so entries of the latter
  // come later in the list.
  return {first_present(path_below(non_empty(env_var("XDG_CONFIG_HOME")), "git/config"),
                        path_below(home, ".config/git/config")),
          path_below(home, ".gitconfig")};
}

std::optional<std::string> checked_out_branch(std::string_view git_directory) {
  const std::string head_file = join_path(git_directory, "HEAD");
  // Noted before the read, since a checkout changes this file and with it the outcome of
  // "onbranch" conditions.
  note_git_input(head_file);
  const std::string head = read_small_git_file(head_file).value_or("");
  // "ref: refs/heads/topic/a" gives "topic/a". A detached HEAD holds a bare commit id without
  // "ref:" and gives no branch.
  const TextView reference = strip_prefix(trim(head), "ref:");
  return reference ? owned(strip_prefix(trim(*reference), "refs/heads/")) : std::nullopt;
}

/// A pattern that ends in "/" matches everything below.
bool git_pattern_matches(std::string pattern, std::string_view text, bool ignore_case) {
  if (pattern.ends_with('/')) pattern += "**";
  return ignore_case ? git_wildmatch(to_lower(pattern), to_lower(text)) : git_wildmatch(pattern, text);
}

std::optional<std::string> complete_gitdir_pattern(std::string_view pattern, std::string_view file) {
  if (pattern.starts_with("~/") || pattern.starts_with("./")) {
    const OptionalPath base = pattern.starts_with('~') ? git_home_dir() : owned(parent_path(file));
    return base ? OptionalPath(*base + std::string(pattern.substr(1))) : std::nullopt;
  }
  return is_absolute_path(pattern) ? std::string(pattern) : "**/" + std::string(pattern);
}

OptionalPath included_file(std::string_view value, std::string_view including_file) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  if (const TextView below_home = strip_prefix(value, "~/")) return path_below(git_home_dir(), *below_home);
  return path_below(parent_path(including_file), value);
}

// The last setting wins: "true" followed by "false" leaves it disabled.
bool enables_worktree_config(std::span<const GitConfigEntry> entries) {
  bool enabled = false;
  for (const GitConfigEntry& entry : entries) {
    if (entry.section != "extensions" || entry.subsection || entry.key != "worktreeconfig") continue;
    enabled = is_one_of(ascii_lower(trim(entry.value)), {"1", "on", "yes", "true"});
  }
  return enabled;
}

/// Reads files into one configuration and follows their includes.
class ConfigLoader {
 public:
  // The path is made canonical and its backslashes become slashes, because the patterns are
  // matched against it as text with "/" between directories. The loader keeps a reference to the
  // configuration, which must outlive it.
  ConfigLoader(const std::string& git_directory, GitConfig& config)
      : git_directory_(replace_all(noted_canonical_path(git_directory).value_or(git_directory), "\\", "/")),
        branch_(checked_out_branch(git_directory)),
        config_(config) {}

  /// One of the files that git reads, with its includes.
  void load_git_config_tree(const OptionalPath& file) {
    // Each tree starts afresh, so a large system file cannot use up what the repository's file
    // needs.
    budget_ = {.files = MAX_FILES_PER_TREE, .bytes = MAX_BYTES_PER_TREE};
    load_git_config_file(file, 0);
  }

 private:
  struct Budget {
    int files;
    uint64_t bytes;
  };

  /// A file already on the include path is not read again: following the loop would add nothing new.
  void load_git_config_file(const OptionalPath& file, int depth) {
    if (!file || budget_.files == 0) return;
    // The canonical path makes two spellings of one file count as the same when a loop is looked
    // for. A path that cannot be resolved falls back to its normalized form.
    std::string identity = noted_canonical_path(*file).value_or(absolute_normalized_path(*file));
    if (contains(include_path_, identity)) return;
    const std::optional<std::string> text = read_within_budget(*file);
    if (!text) return;

    include_path_.push_back(std::move(identity));
    for (GitConfigEntry& entry : parse_git_config(*text)) {
      // The included entries go in before the rest of this file, so a later setting here also
      // comes later in the list. The entry is examined before it is moved away below.
      if (depth < MAX_INCLUDE_DEPTH && includes(entry, *file))
        load_git_config_file(included_file(entry.value, *file), depth + 1);
      config_.push_back(std::move(entry));
    }
    // Only the files now being expanded are kept, so two files may both include a third and it is
    // read each time.
    include_path_.pop_back();
  }

  /// A file that does not fit in what is left adds nothing, like one that cannot be read.
  std::optional<std::string> read_within_budget(const std::string& file) {
    // A failed read also uses up a file, so a long list of missing includes ends as well.
    --budget_.files;
    note_git_input(file);
    // One byte more than allowed is asked for, so that an oversized file shows by its length
    // instead of being cut off unnoticed.
    auto text = read_file(file, budget_.bytes + 1);
    if (!text || text->size() > budget_.bytes || !is_valid_utf8(*text)) return std::nullopt;
    budget_.bytes -= text->size();
    return std::move(*text);
  }

  // Takes "path" under a plain [include], or under [includeIf "kind:pattern"] when the condition
  // holds. The subsection is split at its first colon, so "gitdir:~/work/" gives "gitdir" and
  // "~/work/".
  bool includes(const GitConfigEntry& entry, std::string_view file) const {
    if (entry.key != "path") return false;
    if (!entry.subsection) return entry.section == "include";
    const auto condition = split_once(*entry.subsection, ":");
    return entry.section == "includeif" && condition && condition_holds(condition->first, condition->second, file);
  }

  bool condition_holds(std::string_view kind, std::string_view pattern, std::string_view file) const {
    // Without a branch, no "onbranch" condition holds. Branch patterns are case-sensitive.
    if (kind == "onbranch") return branch_ && git_pattern_matches(std::string(pattern), *branch_, false);
    return is_one_of(kind, {"gitdir", "gitdir/i"}) && git_gitdir_condition_matches(pattern, file, kind == "gitdir/i");
  }

  bool git_gitdir_condition_matches(std::string_view pattern, std::string_view file, bool ignore_case) const {
    const auto completed = complete_gitdir_pattern(pattern, file);
    return completed && git_pattern_matches(*completed, git_directory_, ignore_case);
  }

  std::string git_directory_;
  std::optional<std::string> branch_;
  GitConfig& config_;
  std::vector<std::string> include_path_;
  Budget budget_{};
};

}  // namespace

std::optional<std::string> read_small_git_file(std::string_view path) {
  // Asking for 65537 bytes tells a file of exactly 65536, which is accepted, from a longer one.
  auto text = ok(read_file(path, MAX_SMALL_GIT_FILE + 1));
  if (!text || text->size() > MAX_SMALL_GIT_FILE || !is_valid_utf8(*text)) return std::nullopt;
  return text;
}

GitConfig load_git_config(const GitDirectories& repository) {
  GitConfig config;
  ConfigLoader loader(repository.git, config);
  loader.load_git_config_tree(system_config_file());
  for (const OptionalPath& file : global_config_files()) loader.load_git_config_tree(file);

  // Marks where the repository's own entries begin, so that only they, with their includes, can
  // enable the worktree file.
  const size_t repository_entries = config.size();
  loader.load_git_config_tree(join_path(repository.common, "config"));
  if (enables_worktree_config(std::span(config).subspan(repository_entries))) {
    loader.load_git_config_tree(join_path(repository.git, "config.worktree"));
  }
  return config;
}

}  // namespace zarvick
