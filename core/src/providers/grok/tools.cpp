/*
 * Works out from a tool call's name and arguments what it acts on, whether it edits a file and
 * whether it spawns an agent, and settles the status of a tool's result. The name is first reduced
 * to a key, and the name tables are matched against that key, so their entries must be written in
 * the reduced form. Patch text is asked for the target before the table of argument names is.
 */
#include "providers/grok/tools.h"

#include "base/text.h"
#include "providers/kit/tool_targets.h"

namespace zarvick::grok {
namespace {

constexpr kit::ToolTarget TOOL_TARGETS[] = {
    {{"run", "bash", "shell", "runterminalcmd"}, {"command", "cmd"}},
    {{"grep", "glob", "search"}, {"pattern", "query", "path"}},
    {{"task", "subagent", "spawnagent"}, {"description", "prompt", "agent_type"}},
    {{"usetool", "searchtool", "callmcptool"}, {"tool", "name", "server"}},
    {{"webfetch"}, {"url"}},
    {{"websearch"}, {"query"}},
    {{}, {"path", "file_path", "filePath", "target_file", "notebook_path", "url", "query", "command"}},
};

constexpr std::string_view EDIT_TOOLS[] = {"edit",         "write",           "editfile",   "writefile",
                                           "multiedit",    "strreplace",      "createfile", "applypatch",
                                           "editnotebook", "strreplaceeditor"};
constexpr std::string_view SPAWN_TOOLS[] = {"spawnagent", "subagent", "task"};

constexpr std::string_view PATCH_HEADERS[] = {
    "*** Update File: ", "*** Add File: ", "*** Delete File: ", "*** Move to: "};

// Lower case comes first, then the separators go: "Run_Terminal-Cmd" ends as "runterminalcmd".
std::string grok_tool_name_key(std::string_view name) {
  std::string key = ascii_lower(kit::unqualified_tool_name(name));
  std::erase_if(key, [](char c) { return c == '-' || c == '_'; });
  return key;
}

// Takes one trimmed line. "+++ b/src/a.cpp" gives "src/a.cpp", while "+++ /dev/null", the new side
// of a deletion, gives nothing and lets the search go on.
TextView patched_file(std::string_view line) {
  for (const std::string_view header : PATCH_HEADERS) {
    if (const TextView path = strip_prefix(line, header)) return trimmed_non_empty(path);
  }
  const TextView path = trimmed_non_empty(strip_prefix(line, "+++ "));
  if (!path || path == "/dev/null") return std::nullopt;
  return non_empty(first_present(strip_prefix(*path, "b/"), path));
}

// The first line that names a file wins, so a patch over several files is known by its first.
TextView grok_patch_target(std::string_view patch) {
  for (const std::string_view line : split_lines(patch)) {
    if (const TextView path = patched_file(trim(line))) return path;
  }
  return std::nullopt;
}

TextView grok_tool_call_target(std::string_view key, const json::Value& arguments) {
  if (const TextView text = arguments.string()) {
    return grok_patch_target(*text).value_or(trim(first_line(*text)));
  }
  // A patch in which no line names a file falls through to the table, like a call without a patch.
  const TextView patched = arguments.first_of({"patch", "diff"}).string().and_then(grok_patch_target);
  return patched ? patched : kit::find_tool_target(TOOL_TARGETS, key, arguments);
}

}  // namespace

ToolUse describe_tool_call(const ToolCall& call) {
  const std::string key = grok_tool_name_key(call.name);
  return {.target = grok_tool_call_target(key, call.arguments),
          .edits_file = contains(EDIT_TOOLS, key),
          .spawns_agent = contains(SPAWN_TOOLS, key)};
}

// The order of the checks decides when the two signals disagree: a flag of false with the status
// "failed" is Errored, by "tool_status". A status such as "in_progress" without a flag is Unknown.
void settle_result_status(ToolResultFacts& facts, std::optional<bool> is_error, TextView status) {
  const auto settle = [&](ResultStatus result, TextView signal) {
    facts.result_status = result;
    facts.error_signal = signal;
  };
  const std::string word = ascii_lower(status.value_or(""));
  if (is_error == true) return settle(ResultStatus::Errored, "tool_result.is_error");
  if (is_one_of(word, {"error", "failed"})) return settle(ResultStatus::Errored, "tool_status");
  if (is_one_of(word, {"canceled", "cancelled"})) return settle(ResultStatus::Cancelled, "tool_status");
  settle(is_error == false || word == "completed" ? ResultStatus::Completed : ResultStatus::Unknown, std::nullopt);
}

}  // namespace zarvick::grok
