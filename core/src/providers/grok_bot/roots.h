#pragma once

#include "source/roots.h"

namespace zarvick::grok_bot {

/// "sand-client-persistence" in `GROK_BOT_USER_DATA`, else in "Grok Bot" of the user's configuration directory.
PluginRoots default_roots(const Home& home);

}  // namespace zarvick::grok_bot
