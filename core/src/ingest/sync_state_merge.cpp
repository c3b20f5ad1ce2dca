/*
 * Folds one writer's sync progress into the stored tree in place. The walk over an object's
 * members and the merge of a single value call each other, so nested sections merge as deep as
 * both sides hold objects. Where both values are reading positions the descent ends, and one is
 * chosen by file generation first and by offset second. The answer passed back up tells whether
 * the stored tree was altered.
 */
#include "ingest/sync_state_merge.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "transcript/file_cursor.h"

namespace zarvick {
namespace {

bool has_identity(const FileGeneration& generation) { return generation.device && generation.inode; }

// Testing one side is enough: when device and inode are equal, the other side has them too.
bool is_same_file(const FileGeneration& a, const FileGeneration& b) {
  return has_identity(a) && a.device == b.device && a.inode == b.inode;
}

// A file rewritten in place can keep its inode, so the rewrite epoch is compared first. Unless
// both sides have an identity, start time and size stand in for it.
bool is_same_generation(const FileGeneration& a, const FileGeneration& b) {
  if (a.rewrite_epoch != b.rewrite_epoch) return false;
  if (has_identity(a) && has_identity(b)) return is_same_file(a, b);
  return a.started_mtime_ns == b.started_mtime_ns && a.started_size == b.started_size;
}

bool is_later_generation(const FileGeneration& a, const FileGeneration& b) {
  if (is_same_file(a, b)) return a.rewrite_epoch > b.rewrite_epoch;
  // Across different files the observation time decides, and the members after it break ties. A
  // full tie is not later, so the stored cursor stays.
  const auto order = [](const FileGeneration& generation) {
    return std::tie(generation.observed_at_ns, generation.started_mtime_ns, generation.device, generation.inode,
                    generation.started_size);
  };
  return order(a) > order(b);
}

bool settled_later(const FileCursor& a, const FileCursor& b) {
  return a.settled && (!b.settled || a.settled->settled_at_ms > b.settled->settled_at_ms);
}

// Offsets compare only within one generation; across two, the later cursor is taken whole, even at
// a smaller offset. Within one, stored 500 against incoming 300 keeps the stored cursor with the
// later of the two observed times.
FileCursor merged_cursor(const FileCursor& stored, const FileCursor& incoming) {
  if (!is_same_generation(stored.generation, incoming.generation)) {
    return is_later_generation(incoming.generation, stored.generation) ? incoming : stored;
  }
  FileCursor merged = incoming.offset > stored.offset ? incoming : stored;
  merged.observed_mtime_ns = std::max(stored.observed_mtime_ns, incoming.observed_mtime_ns);
  // At equal offsets `merged` is the stored cursor, so a later settling from the incoming one must
  // be copied over, and only if both read the same prefix.
  const bool read_the_same = stored.offset == incoming.offset && stored.prefix_hash == incoming.prefix_hash;
  if (read_the_same && settled_later(incoming, stored)) merged.settled = incoming.settled;
  return merged;
}

/// The better of two reading positions, each a cursor or the bare offset of older versions; absent for other values.
std::optional<json::Value> merged_position(const json::Value& stored, const json::Value& incoming) {
  const auto stored_cursor = file_cursor_from_json(stored), incoming_cursor = file_cursor_from_json(incoming);
  const auto stored_offset = stored.unsigned_integer(), incoming_offset = incoming.unsigned_integer();
  if (stored_cursor && incoming_cursor) return file_cursor_to_json(merged_cursor(*stored_cursor, *incoming_cursor));
  if (stored_offset && incoming_offset) return json::Value(std::max(*stored_offset, *incoming_offset));
  if (stored_cursor && incoming_offset) return stored;
  if (stored_offset && incoming_cursor) return incoming;
  return std::nullopt;
}

bool merge_sync_state_value(json::Value& stored, const json::Value& incoming) {
  if (stored == incoming) return false;
  const auto position = merged_position(stored, incoming);
  if (position && *position == stored) return false;
  // Two cursors are objects as well; having a position keeps their members from being mixed.
  if (!position && stored.is_object() && incoming.is_object()) {
    return merge_sync_state(*stored.object(), *incoming.object());
  }
  stored = position ? *position : incoming;
  return true;
}

}  // namespace

bool merge_sync_state(json::Object& stored, const json::Object& incoming) {
  bool changed = false;
  std::vector<json::Member> members;
  for (const auto& member : incoming) {
    if (auto* known = stored.find(member.key)) {
      changed |= merge_sync_state_value(*known, member.value);
    } else {
      members.push_back(member);
    }
  }
  if (members.empty()) return changed;
  // Sorting once spares an insertion in the middle for each new file.
  std::ranges::move(stored, std::back_inserter(members));
  stored = json::Object(std::move(members));
  return true;
}

bool merges_by_member(const json::Value& value) { return value.is_object() && !file_cursor_from_json(value); }

}  // namespace zarvick
