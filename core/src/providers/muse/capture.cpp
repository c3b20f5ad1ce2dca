/*
 * Writes a session's log and then walks down its subagents' logs, writing each child and the edge
 * from its parent. Afterwards it compares the edges stored earlier with the children it met, and
 * unlinks those whose logs are gone. One `Capture` is shared by the whole descent: its `sessions`
 * set stops a session from being written twice and also tells the unlinking which sessions to
 * spare.
 */
#include "providers/muse/capture.h"

#include <map>

#include "base/cancellation.h"
#include "base/path.h"
#include "ingest/session_rows.h"
#include "providers/muse/roots.h"

namespace zarvick::muse {
namespace {

/// All that a parent's log says of one child; of each fact, the first mention.
struct ChildLink {
  TextView role;
  TextView label;
  TextView model;
  TextView task_id;
  int64_t linked_at_ms = 0;
};

/// By locator.
using ChildLinks = std::map<std::string, ChildLink>;

/// One spelling for a relative path, whichever system wrote it.
std::string muse_log_locator(std::string_view path) {
  // Links and lookups must both go through this function, or they would not meet in the map. For
  // example, ".\a\b" becomes "./a/b" and then "a/b".
  const std::string with_slashes = replace_all(path, "\\", "/");
  std::string_view locator = with_slashes;
  while (locator.starts_with("./")) locator.remove_prefix(2);
  return std::string(locator);
}

// `try_emplace` leaves an existing link alone, so the time stays that of the first mention. The
// texts are filled in one by one: if the first mention has only a role and the second adds a
// label, the link ends up with both.
ChildLinks collect_muse_child_links(const Transcript& parent) {
  ChildLinks links;
  for (const Event& event : parent.events) {
    const auto* linked = event.as<ChildLinked>();
    if (!linked || !linked->path) continue;
    const ChildLink first_mention{.linked_at_ms = event.recorded_at_ms};
    ChildLink& link = links.try_emplace(muse_log_locator(*linked->path), first_mention).first->second;
    link.role = first_present(link.role, linked->role);
    link.label = first_present(link.label, linked->label);
    link.model = first_present(link.model, linked->model);
    link.task_id = first_present(link.task_id, linked->task_id);
  }
  return links;
}

// A child that the parent's log does not mention gets an empty link, whose time of 0 makes
// `link_child` use the child's own first activity.
ChildLink find_link(const ChildLinks& links, const Log& parent, const Log& child) {
  const std::string relative = utf8_lossy(strip_path_prefix(child.path, session_folder(parent.path)).value_or(""));
  const auto found = links.find(muse_log_locator(relative));
  return found == links.end() ? ChildLink() : found->second;
}

class SubagentLinker {
 public:
  SubagentLinker(sql::Connection& store, Capture& capture) : store_(store), capture_(capture) {}

  Result<void> link_children(const Log& parent, int64_t depth) {
    const std::string& parent_id = parent.transcript->metadata.session_id;
    const ChildLinks links = collect_muse_child_links(*parent.transcript);
    // Read before the children are written, so this is what earlier captures left behind. The last
    // loop goes through it to find what has disappeared.
    const auto stored = TRY(subagent_edges(store_, parent_id));
    SessionIds linked;
    std::set<Text> unidentified;
    for (const Log& child : *parent.subagents) {
      TRY(check_sweep_cancelled());
      // Every log beside the session answers a spawn, whether or not the session tells of it.
      capture_.spawned_children += depth == 1 && find_link(links, parent, child).role != REMINDER_ROLE;
      // Such a log has no session id to compare, so its path is remembered instead. It must be
      // spelled as `link_child` stores it in the edge's locator, or the stored edge would be taken
      // for a lost one.
      if (!child.transcript) {
        ++capture_.unidentified_logs;
        unidentified.insert(utf8_lossy(child.path));
      } else if (capture_.sessions.insert(child.transcript->metadata.session_id).second) {
        // Reached only for an id that is new to this capture. A repeated id, such as a child that
        // names one of its ancestors, is not descended into, which ends cycles.
        linked.insert(child.transcript->metadata.session_id);
        TRY(link_child(parent_id, child, find_link(links, parent, child), depth));
      }
    }
    for (const StoredEdge& edge : stored) {
      if (linked.contains(edge.child_session_id) || unidentified.contains(edge.evidence_locator)) continue;
      // Sessions captured so far are passed as live, so a child already met under another parent
      // loses this edge but keeps its rows.
      const auto gone = TRY(unlink_subagent(store_, parent_id, edge.child_session_id, capture_.sessions));
      capture_.cleared.insert(gone.begin(), gone.end());
    }
    return {};
  }

 private:
  Result<void> link_child(std::string_view parent_id, const Log& log, const ChildLink& link, int64_t depth) {
    const Transcript& child = *log.transcript;
    TRY(write_muse_session(store_, log));
    TRY(link_children(log, depth + 1));
    // Asked only after the child has been written, so that the edge reflects the events stored by
    // this capture.
    const bool has_events = TRY(session_has_events(store_, child.key()));
    return write_subagent_edge(store_,
                               {.parent = {SOURCE, parent_id},
                                .evidence_kind = SUBAGENT_EVIDENCE,
                                .child_session_id = child.metadata.session_id,
                                .child_agent_type = link.role,
                                .child_agent_name = link.label,
                                .child_model = first_present(link.model, child.metadata.model_id),
                                .evidence_locator = utf8_lossy(log.path),
                                .evidence_ref = link.task_id,
                                .spawn_depth = depth,
                                .spawned_at_ms = link.linked_at_ms > 0 ? link.linked_at_ms : child.activity().first,
                                .child_has_events = has_events});
  }

  sql::Connection& store_;
  Capture& capture_;
};

}  // namespace

// The log must have a transcript. The session's own id is entered before the descent, so a
// subagent log that repeats it cannot overwrite the session. If the subagents were not read, the
// stored edges stay untouched, since nothing is known of which logs are gone.
Result<Capture> capture_muse_session(sql::Connection& store, const Log& log) {
  Capture capture{.written = TRY(write_muse_session(store, log))};
  capture.sessions.insert(log.transcript->metadata.session_id);
  if (log.subagents) TRY(SubagentLinker(store, capture).link_children(log, 1));
  return capture;
}

}  // namespace zarvick::muse
