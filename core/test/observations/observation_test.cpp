/*
 * Writes observations of a session into an in-memory store and checks which writes count as a
 * change, by comparing the revision before and after. The fixture keeps one observation that a
 * test edits in place and writes again, so each step depends on the rows the steps before it left.
 */
#include "observations/observation.h"

#include <gtest/gtest.h>

#include "observations/checkpoint.h"
#include "store/open.h"
#include "support/result.h"

namespace zarvick {
namespace {

class Observations : public testing::Test {
 protected:
  /// Whether writing `observation` moved its revision.
  bool changes(ObservationWrite write = {}) {
    const auto before = must(load_observation_revision(store, observation.key));
    must(upsert_session_observation(store, observation, write));
    return must(load_observation_revision(store, observation.key)) != before;
  }
  SourceObservation stored() { return must(load_session_observation(store, observation.key)).value(); }
  std::string presence() {
    return must(store.one<std::string>("SELECT raw_locator || ' ' || discovery_state FROM session_presences"));
  }

  sql::Connection store = must(open_store(":memory:"));
  SourceObservation observation{.key = builtin_observation_key({"pi", "s"}),
                                .raw_locator = "/a",
                                .discovery_state = "full",
                                .first_prompt = "hi"};
};

// A new time and a move from "full" to "shallow" leave the revision alone, and the stored state
// stays "full". The other prompt counts only once `keep_texts` no longer holds the old one.
TEST_F(Observations, OnlyARealDifferenceIsAChange) {
  EXPECT_TRUE(changes());
  observation.updated_ms = 5;
  observation.discovery_state = "shallow";
  EXPECT_FALSE(changes());
  observation.first_prompt = "other";
  EXPECT_FALSE(changes({.keep_texts = true}));
  EXPECT_TRUE(changes());
  EXPECT_EQ(stored().discovery_state, "full");
}

// While the session row points at /a, a sticky write from /copy changes nothing, its new prompt
// included. Once the row itself names /copy, the same write goes through.
TEST_F(Observations, AStickyLocatorStaysWithTheFileOfTheSessionRow) {
  must(store.execute("INSERT INTO sessions(source, session_id, raw_path) VALUES('pi', 's', '/a')"));
  changes();
  observation.raw_locator = "/copy";
  observation.first_prompt = "from the copy";
  EXPECT_FALSE(changes({.sticky_locator = true}));

  must(store.execute("UPDATE sessions SET raw_path = '/copy'"));
  EXPECT_TRUE(changes({.sticky_locator = true}));
  EXPECT_EQ(stored().raw_locator, "/copy");
}

TEST_F(Observations, ThePresenceMirrorsTheFirstAvailableConnector) {
  changes();
  // This one is written second yet takes over the presence; when it becomes unavailable, the
  // presence falls back to /a.
  observation = {.key = {"pi", "s", Location::Local, "early", "default"}, .raw_locator = "/b"};
  changes();
  EXPECT_EQ(presence(), "/b full");
  observation.access_state = "unavailable";
  changes();
  EXPECT_EQ(presence(), "/a full");
}

TEST_F(Observations, ACheckpointNeedsItsObservation) {
  EXPECT_EQ(error_of(upsert_observation_checkpoint(store, observation.key, {})),
            "observation checkpoint requires an observation");
}

}  // namespace
}  // namespace zarvick
