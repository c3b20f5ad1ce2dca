#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace zarvick::json {

/// Where the value of a top-level member stands in an object's text, when that value is an object and its key is
/// written without escapes. Only strings and brackets are looked at: the text need not be valid.
TextView object_member_text(std::string_view text, std::string_view key);

/// Each top-level member's key and the text of its value, sorted by key, if the text is an object whose keys differ.
/// The values are yet to be checked: only the parse of each says that it is JSON.
using MemberTexts = std::optional<std::vector<std::pair<std::string, std::string_view>>>;
MemberTexts object_members_text(std::string_view text);

}  // namespace zarvick::json
