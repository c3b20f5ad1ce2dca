#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"
#include "store/session_identity.h"

namespace zarvick::kit {

struct EventPlace {
  int64_t ts_ms;
  std::string_view event_uid;
};

/// Events of one time are listed by row id. Where that order differs from `desired`, this deletes the time's events
/// and answers those times, whose events the caller then writes again in order. It needs the caller's transaction and
/// refuses to touch a time that has remote-backed events.
Result<std::set<int64_t>> reorder_events_by_native_order(sql::Connection& store, SessionKey session,
                                                         std::span<const EventPlace> desired);

}  // namespace zarvick::kit
