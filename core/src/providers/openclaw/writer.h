#pragma once

// Storing a conversation. The writers run in the caller's transaction and answer the prompts that were new.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "providers/openclaw/snapshot.h"
#include "sql/connection.h"

namespace zarvick::openclaw {

/// How much of a conversation was read.
enum class Extent {
  Whole,  ///< The stored session becomes just what was read.
  Part,   ///< What was read is added, and nothing is removed.
};

/// Also withdraws the legacy sessions whose transcript has since moved into this conversation.
Result<uint64_t> write_conversation(sql::Connection& store, const Conversation& conversation, std::string_view raw_path,
                                    Extent extent);
/// A legacy session is a conversation of one window.
Result<uint64_t> write_session_conversation(sql::Connection& store, Session session, std::string_view raw_path);

}  // namespace zarvick::openclaw
