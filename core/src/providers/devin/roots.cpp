/*
 * Locates Devin's data folder from XDG_DATA_HOME or the home directory, and builds the paths of
 * what lies beneath it.
 */
#include "providers/devin/roots.h"

#include "base/file.h"
#include "base/path.h"

namespace zarvick::devin {

Root Root::of(const Home& home) {
  return {join_path(home.env_or_home_relative("XDG_DATA_HOME", ".local/share"), "devin", "cli")};
}

std::string Root::database() const { return join_path(path, "sessions.db"); }

std::string Root::transcripts() const { return join_path(path, "transcripts"); }

std::optional<std::string> Root::find_transcript(std::string_view session_id) const {
  // The id is checked before it becomes part of a path. Backslash and colon are refused too, as
  // Windows gives them a meaning in paths.
  if (!is_plain_file_name(session_id) || session_id.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
  const auto folder = canonical_path(transcripts());
  if (!folder) return std::nullopt;
  // Links are resolved before the prefix test, so that a link is judged by its target.
  auto file = ok(canonical_path(join_path(*folder, fmt::format("{}.json", session_id))));
  return file && path_starts_with(*file, *folder) ? file : std::nullopt;
}

}  // namespace zarvick::devin
