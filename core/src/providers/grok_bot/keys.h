#pragma once

#include <optional>
#include <string>
#include <string_view>

// Grok Bot keeps its state as values, one a file. A file's name is the value's key in lower-case base 32 without
// padding, and ".blob".

namespace zarvick::grok_bot {

/// What the name of a conversation's transcript replica says.
struct Replica {
  std::string session_id;
  /// Where the roster of the conversation's account would be.
  std::string roster_path;
};

/// Absent for any other file.
std::optional<Replica> decode_blob_name(std::string_view path);

}  // namespace zarvick::grok_bot
