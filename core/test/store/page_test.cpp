// What the binding's checks keep JavaScript from asking of the paged reads.

#include <limits>

#include "history_search/search.h"
#include "relationship_graph/tree.h"
#include "store/evidence_pages.h"
#include "store/user_turns.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

// The chain's first edge runs from "0" to "1", so a tree read from this session can go down all
// 1002 edges.
constexpr SessionKey SESSION("claude", "0");

/// 1002 prompts in one session, which heads a chain of as many sessions.
class Pages : public TestStore {
 protected:
  Pages() {
    // Event ids count from 1 in a new store, so `id - 1` links 0 to 1, 1 to 2 and so on to 1002.
    run("WITH RECURSIVE numbers(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM numbers WHERE n < 1002) "
        "INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text) "
        "SELECT 'claude', '0', n, n, 'user', 'text', 'word' FROM numbers;"
        "INSERT INTO session_relationships (source, parent_session_id, child_session_id, relationship_uid, "
        "relationship, identity_status, evidence_kind, created_ms, updated_ms) "
        "SELECT 'claude', id - 1, id, id, 'delegated', 'observed', 'test', 1, 1 FROM session_events");
  }
};

TEST_F(Pages, LimitsAreClamped) {
  const auto events = [&](int64_t limit) { return must(session_events_page(store, "0", {}, limit, {})).rows.size(); };
  const auto hits = [&](int64_t limit) {
    return must(search_history_page(store, {.terms = {"word"}, .query = {.limit = limit}})).rows.size();
  };
  EXPECT_EQ(events(-1), 1u);
  // The session holds two events more than the cap of 1000, so the cap and not the data ends the
  // page.
  EXPECT_EQ(events(5000), 1000u);
  EXPECT_EQ(hits(0), 1u);
  // The largest limit must still return every match, so nothing computed from it may overflow.
  EXPECT_EQ(hits(std::numeric_limits<int64_t>::max()), 1002u);
  EXPECT_EQ(must(session_tree(store, {}, SESSION, {.max_depth = 0})).max_depth_reached, 1u);
  EXPECT_EQ(must(session_tree(store, {}, SESSION, {.max_depth = 200})).max_depth_reached, 64u);
}

TEST_F(Pages, AnEmptyListOfKindsTakesNoEdge) {
  EXPECT_EQ(must(relationships_as_parent(store, SESSION)).size(), 1u);
  // Leaving the argument out takes the edge from "0" to "1"; an empty list is a filter that
  // matches nothing.
  EXPECT_TRUE(must(relationships_as_parent(store, SESSION, std::vector<Relationship>())).empty());
}

TEST_F(Pages, UserTurnsNeedNoMessageIndexAndLeaveTheCallersTransactionOpen) {
  // Integer division gives ids 1 to 3 message 0 and ids 4 to 6 message 1, so each turn has three
  // blocks.
  run("BEGIN; DROP INDEX idx_session_events_session_message; UPDATE session_events SET message_id = (id - 1) / 3");
  EXPECT_EQ(must(user_turns_page(store, SESSION, 1, {})).user_turns.at(0).blocks.size(), 3u);
  EXPECT_TRUE(store.in_transaction());
}

}  // namespace
}  // namespace zarvick
