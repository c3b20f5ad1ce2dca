/*
 * Walks from a captured thread to the threads that it delegated to, and on to theirs, collecting
 * them in the root capture. The walk keeps a stack of thread ids. Each new id is recorded as a
 * complete rollout with a content hash, or else captured from the databases, and the ids found
 * there go back on the stack. A failure at one thread marks the root incomplete and the walk goes
 * on, while a cancellation or an exceeded limit ends it.
 */
#include "providers/codex/sqlite/related.h"

#include <algorithm>
#include <set>

#include "base/hash.h"
#include "providers/codex/rollout/meta.h"
#include "transcript/file.h"

namespace zarvick::codex {
namespace {

constexpr size_t MAX_RELATED_THREADS = 1024;

// Hashes the whole file block by block, so a rollout of any size needs only one 64 KiB buffer. A
// read of zero bytes is the end.
Result<std::string> content_stamp(std::string_view path) {
  TranscriptSource source = TRY(open_transcript(path));
  Sha256 hash;
  std::string block(64 << 10, '\0');
  for (uint64_t offset = 0;;) {
    const size_t size = TRY(source.read_at(offset, block.data(), block.size()));
    if (size == 0) return "sha256:" + hash.hex_digest();
    hash.update(std::string_view(block).substr(0, size));
    offset += size;
  }
}

/// The threads that this one spawned or handed work to, with repeats.
std::vector<std::string> collect_item_thread_refs(const Capture& capture) {
  std::vector<std::string> ids;
  for (const Edge& edge : capture.edges) {
    // An edge with another parent does not say that this thread spawned anything.
    if (edge.parent == capture.thread.id) ids.push_back(edge.child);
  }
  for (const Item& item : capture.items) {
    for (const std::string_view id : delegated_threads(item)) ids.emplace_back(id);
  }
  return ids;
}

class RelatedWalk {
 public:
  RelatedWalk(const ProviderRoots& roots, std::string_view state_path, Capture& root)
      : roots_(roots), state_path_(state_path), root_(root) {}

  Result<void> run() {
    push(collect_item_thread_refs(root_));
    while (!stack_.empty()) {
      const std::string id = std::move(stack_.back());
      stack_.pop_back();
      // Repeats are dropped here, not when pushed. An id is taken before its visit, so threads
      // that refer to each other or back to the root cannot keep the walk going.
      if (!taken_.insert(id).second) continue;
      // The root is counted too, so 1023 related threads pass and the next one fails the whole
      // call.
      if (taken_.size() > MAX_RELATED_THREADS) return fail("Codex related thread capture exceeds safety limit");
      TRY(visit(id));
    }
    // The order of the walk must not show in the capture's stamp.
    std::ranges::sort(
        root_.related, {}, [](const Capture& capture) -> const auto& { return capture.thread.id; });
    std::ranges::sort(root_.related_rollouts, {}, &RelatedRollout::id);
    return {};
  }

 private:
  void push(std::vector<std::string> ids) { std::ranges::move(ids, std::back_inserter(stack_)); }

  // A rollout is preferred to a capture, and a failed check is skipped without trying the
  // databases. Errors from add_capture are returned as they are, because it has already skipped
  // what may be skipped.
  Result<void> visit(const std::string& id) {
    const auto rollout = check_codex_sqlite_locator(roots_, {state_path_, id});
    if (!rollout) return skip(rollout.error(), "related thread", id);
    if (!*rollout) return add_capture(id);
    const auto added = add_rollout(id, **rollout);
    return added ? added : skip(added.error(), "related rollout", id);
  }

  Result<void> add_capture(const std::string& id) {
    auto capture = capture_codex_sqlite_thread(roots_, {state_path_, id});
    if (!capture) return skip(capture.error(), "related thread", id);
    records_ += capture->record_count();
    // Returned directly and not through skip, so it ends the walk. The total includes the root's
    // own records.
    if (records_ > SAFETY_LIMIT) return fail("Codex related items exceed safety limit");
    push(collect_item_thread_refs(*capture));
    root_.related.push_back(std::move(*capture));
    return {};
  }

  // Everything that can fail comes before root_ and the stack are touched, so a skipped rollout
  // leaves no half entry behind.
  Result<void> add_rollout(const std::string& id, const std::string& path) {
    const auto meta = read_codex_rollout_meta(path);
    if (!meta) return fail("related Codex rollout has no session metadata");
    // The locator's answer is checked against the file itself, so that another session's rollout
    // is not recorded under this id.
    if (meta->session_id != id) return fail("related Codex rollout session id mismatch");
    // No items are captured for a rollout, so its children come from the state database.
    auto children = TRY(with_provider_read_snapshot(
        DESCRIPTOR, state_path_, roots_, [&](sql::Connection& state) { return read_codex_spawn_children(state, id); }));
    std::string stamp = TRY(content_stamp(path));
    root_.related_rollouts.push_back({id, path, std::move(stamp)});
    push(std::move(children));
    return {};
  }

  // The flag is set first, so it holds even if the error turns out to be a cancellation and is
  // passed on.
  Result<void> skip(const Error& error, std::string_view kind, std::string_view id) {
    root_.related_incomplete = true;
    return skip_thread(error, kind, id);
  }

  const ProviderRoots& roots_;
  std::string_view state_path_;
  Capture& root_;
  // Starts with the root, which must not be captured as related to itself. This and records_ read
  // root_, so they have to be declared after it.
  std::set<std::string> taken_{root_.thread.id};
  std::vector<std::string> stack_;
  uint64_t records_ = root_.record_count();
};

}  // namespace

Result<void> capture_related_threads(const ProviderRoots& roots, std::string_view state_path, Capture& root) {
  return RelatedWalk(roots, state_path, root).run();
}

}  // namespace zarvick::codex
