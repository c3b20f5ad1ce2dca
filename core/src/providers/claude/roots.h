#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "source/roots.h"
#include "transcript/root_entries.h"

// What Claude Code keeps in its root, ~/.claude:
//
//     history.jsonl                                                every prompt typed
//     projects/{project}/{session}.jsonl                           a session's transcript
//     projects/{project}/{session}/subagents/agent-{id}.jsonl      a subagent's transcript
//     projects/{project}/{session}/subagents/agent-{id}.meta.json  and its sidecar

namespace zarvick::claude {

/// Moves the root.
inline constexpr std::string_view ROOT_VARIABLE = "CLAUDE_CONFIG_DIR";

inline constexpr NameFilter TRANSCRIPT_NAMES{"", "jsonl"};
inline constexpr NameFilter AGENT_TRANSCRIPT_NAMES{"agent-", "jsonl"};

/// The name alone does not make a transcript a subagent's, which its records decide; but such a file never stands for
/// the session that it names.
inline bool is_agent_transcript_name(std::string_view path) { return AGENT_TRANSCRIPT_NAMES.passes(path); }

std::string projects_root(const Home& home);
std::string history_path(const Home& home);
/// What the name of a transcript's sidecar ends in.
inline constexpr std::string_view SIDECAR_SUFFIX = ".meta.json";
std::string meta_sidecar_path(std::string_view transcript);
/// The same into a string that is kept from one transcript to the next.
void assign_meta_sidecar_path(std::string& sidecar, std::string_view transcript);

/// Whether the file is a "journal.jsonl" below a "subagents" directory, which is no transcript.
bool is_claude_subagent_journal(std::string_view root, std::string_view path);

/// The transcripts below `root` that the filter selects, in path order.
Result<std::vector<std::string>> collect_claude_transcripts(std::string_view root, const PathFilter& filter);

}  // namespace zarvick::claude
