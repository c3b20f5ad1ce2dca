#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvick {

/// "OWNER/REPO#NUMBER" for https://github.com/OWNER/REPO/pull/NUMBER, and for whatever the WHATWG URL standard
/// normalises to that. A host that is not ASCII is refused.
Result<std::string> check_pr_url(std::string_view url);

}  // namespace zarvick
