#pragma once

#include "json/value.h"

namespace zarvick {

/// Merges one writer's progress into what another has stored, and answers whether that changed. Objects merge member
/// by member and lose none; of two file cursors or offsets the more advanced wins; any other value is replaced.
bool merge_sync_state(json::Object& stored, const json::Object& incoming);

/// Whether the value is an object that merges member by member: one that is not a file cursor.
bool merges_by_member(const json::Value& value);

}  // namespace zarvick
