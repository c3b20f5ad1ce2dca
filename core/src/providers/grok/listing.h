#pragma once

#include <memory>
#include <string_view>

#include "base/scoped.h"
#include "source/roots.h"
#include "transcript/locator.h"
#include "transcript/walk.h"

// Finding and stamping sessions. A sync does both for its sweep and again for its discovery, so it keeps a memo.

namespace zarvick::grok {

/// Gives this thread an empty memo for as long as the guard lives. Without one, everything is worked out afresh.
std::unique_ptr<Guard> begin_sweep_inventory();

/// Sorted. A listing that the filter narrows is never remembered.
Result<Paths> collect_grok_chat_histories(std::string_view root, const PathFilter& filter);

/// The stamp of the session's directory as it is now, which the memo then remembers. A failure is never remembered.
Result<ObservedFileStamp> stamp_session(std::string_view chat_history);

/// The remembered stamp, if there is one.
Result<ObservedFileStamp> stamp_session_memoised(std::string_view chat_history);

}  // namespace zarvick::grok
