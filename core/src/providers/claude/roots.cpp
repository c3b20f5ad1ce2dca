/*
 * Derives the places of Claude Code's files from one root, so that the history and the projects
 * move together when the root does.
 */
#include "providers/claude/roots.h"

#include "base/path.h"
#include "transcript/walk.h"

namespace zarvick::claude {
namespace {

std::string claude_root(const Home& home) { return home.env_or_home_relative(ROOT_VARIABLE, ".claude"); }

}  // namespace

std::string projects_root(const Home& home) { return join_path(claude_root(home), "projects"); }

std::string history_path(const Home& home) { return join_path(claude_root(home), "history.jsonl"); }

std::string meta_sidecar_path(std::string_view transcript) { return with_extension(transcript, "meta.json"); }

void assign_meta_sidecar_path(std::string& sidecar, std::string_view transcript) {
  // The stem is a view into `transcript`, so pointer arithmetic gives the length up to its end:
  // "/a/agent-1.jsonl" is cut to "/a/agent-1" and becomes "/a/agent-1.meta.json". A path without a
  // stem is copied as it is, with no suffix.
  const TextView stem = file_stem(transcript);
  sidecar.assign(stem ? transcript.substr(0, static_cast<size_t>(stem->data() + stem->size() - transcript.data()))
                      : transcript);
  if (stem) sidecar.append(SIDECAR_SUFFIX);
}

bool is_claude_subagent_journal(std::string_view root, std::string_view path) {
  return file_name(path) == "journal.jsonl" && has_ancestor_below_root(path, root, "subagents");
}

Result<std::vector<std::string>> collect_claude_transcripts(std::string_view root, const PathFilter& filter) {
  Paths paths = TRY(collect_selected_files(root, TRANSCRIPT_NAMES, filter));
  // The name filter admits journals too, as they also end in "jsonl".
  std::erase_if(paths, [&](const std::string& path) { return is_claude_subagent_journal(root, path); });
  return paths;
}

}  // namespace zarvick::claude
