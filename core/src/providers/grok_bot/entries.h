#pragma once

#include <span>

#include "providers/grok_bot/format.h"
#include "providers/kit/write/session_rows.h"

namespace zarvick::grok_bot {

/// Adds the events, prompts, markers and delegations of the entries, whose replica must outlive the rows.
void add_entries(std::span<const Entry> entries, kit::SessionRows& rows);

}  // namespace zarvick::grok_bot
