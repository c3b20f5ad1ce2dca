#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/roots.h"

// Below the projects root, a session lies in "{project}/agent-transcripts/{id}/{id}.jsonl", and each of its subagents,
// which are sessions too, in "subagents/{child id}.jsonl" beside it.

namespace zarvick::cursor {

std::string projects_root(const Home& home);

struct TranscriptRef {
  std::string path;
  std::string session_id;
  std::optional<std::string> project;
};

using TranscriptRefs = std::vector<TranscriptRef>;

/// The transcripts that the filter selects. Without one, each session's comes before those of its subagents.
Result<TranscriptRefs> discover_cursor_project(std::string_view root, const PathFilter& filter);

/// The paths of a session's subagent transcripts, sorted.
Result<std::vector<std::string>> list_cursor_subagents(std::string_view session_folder);

/// The working directory that the folder below the nearest "projects" names. Every "-" in it reads as "/".
std::optional<std::string> cursor_project_of(std::string_view path);

/// Views into the path.
struct SubagentIds {
  std::string_view parent;
  std::string_view child;
};

/// Absent unless the path is that of a subagent's transcript.
std::optional<SubagentIds> cursor_subagent_ids(std::string_view path);

}  // namespace zarvick::cursor
