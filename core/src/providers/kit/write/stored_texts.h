#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// For a plugin that writes its own session row, because the capture alone does not tell what the catalog should say.

namespace zarvick::kit {

/// The text of the session's latest assistant text event, local or not.
Result<std::optional<std::string>> stored_last_assistant_text(sql::Connection& store, SessionKey session);

/// An absent prompt clears the stored one.
Result<void> set_first_prompt(sql::Connection& store, SessionKey session, TextView prompt);

}  // namespace zarvick::kit
