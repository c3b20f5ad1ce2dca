#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "source/roots.h"

// What Devin keeps in its root, ~/.local/share/devin/cli:
//
//     sessions.db                  the tables `sessions`, `message_nodes` and `tool_call_state`
//     transcripts/{session}.json   an export of the session, of which only the envelope is read
namespace zarvick::devin {

struct Root {
  std::string path;

  static Root of(const Home& home);

  std::string database() const;
  std::string transcripts() const;

  /// With every link resolved. Absent when there is none, or when the id or a link would lead out of the folder.
  std::optional<std::string> find_transcript(std::string_view session_id) const;
};

}  // namespace zarvick::devin
