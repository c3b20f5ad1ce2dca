/*
 * Checks row counts per session, kept under a hashed key and written as one line of text, then the
 * two things built on them: the state a destination carries from one advance to the next, and a
 * summary that vouches for sessions against such a state. The counts tests work on text alone. The
 * store tests run SQL, take a state, change the store and ask again, so the scripts in a table
 * build on one another and their order matters. A carried state is compared with a full count, and
 * counts over written text with a whole parse.
 */
#include "sweep/destination.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/test_store.h"
#include "sweep/evidence_summary.h"

namespace zarvick {
namespace {

TEST(DestinationCounts, HaveAStableKeyAndText) {
  // The keys are pinned as literals because they are part of the written text: with another hash,
  // text written earlier would no longer name the same sessions. A pair of empty strings has a key
  // too.
  EXPECT_EQ(destination_session_key({"", ""}), 0xdfe694c141ba1323);
  EXPECT_EQ(destination_session_key({"claude", "s1"}), 0xa33e442c4bda0efd);

  // The writer pads the key to sixteen lower-case hex digits, so 255 becomes 00000000000000ff, and
  // writes the six counts in decimal with dots between them.
  const DestinationCounts counts{{255, {3, 1, 0, 2, 0, 1}}};
  EXPECT_EQ(destination_counts_text(counts), "v5 n1 00000000000000ff=3.1.0.2.0.1");
  // The reader takes more than the writer produces: a plus sign before a number, upper-case hex
  // and a key without its leading zeros.
  EXPECT_EQ(parse_destination_generation("v5 n+1 FF=3.1.0.+2.0.1"), counts);
  // Entries out of key order are put in it; of two with one key, the later one counts.
  const std::pair<const char*, DestinationCounts> READ[] = {
      {"v5 n0", {}},
      {"v5 n2 2=0.0.0.0.0.1 1=4.0.0.0.0.1", {{1, {4, 0, 0, 0, 0, 1}}, {2, {0, 0, 0, 0, 0, 1}}}},
      {"v5 n1 ff=1.0.0.0.0.1 FF=3.1.0.2.0.1", counts},
      {"v5 n1 ff=18446744073709551615.0.0.0.0.1", {{255, {UINT64_MAX, 0, 0, 0, 0, 1}}}},
      {"v5 n2 0123456789abcdef=1.0.0.0.0.1 fedcba9876543210=2.0.0.0.0.1",
       {{0x0123456789abcdef, {1, 0, 0, 0, 0, 1}}, {0xfedcba9876543210, {2, 0, 0, 0, 0, 1}}}},
      {"v5 n1 0123456789aBcdef=1.0.0.0.0.1", {{0x0123456789abcdef, {1, 0, 0, 0, 0, 1}}}},
  };
  // The number after n is that of distinct keys, not of entries in the text: ff and FF are one
  // key, so two such entries go with n1, and the list below has the same pair refused under n2.
  for (const auto& [text, expected] : READ) EXPECT_EQ(parse_destination_generation(text), expected) << text;
  // The near misses sit right at the limits: seventeen hex digits are refused even when the first
  // is a zero, a count of 2^64 is one more than fits, and g and / are the characters just outside
  // a-f and 0-9. Spaces must be single and none may trail.
  for (const char* text :
       {"", "v5", "v4 n0", "v5 n0 ", "v5 n2 ff=3.1.0.2.0.1 FF=3.1.0.2.0.1", "v5 n1 ff=3.1.0.2.0",
        "v5 n1 ff=3.1.0.2.0.1.0", "v5 n1 ff=3.1.0.2.0.-1", "v5 n1 000000000000000ff=3.1.0.2.0.1",
        "v5 n1 ff=3.1.0.2.0.1 ", "v5 n1  ff=3.1.0.2.0.1", "v5 n1 ff=3.1.0.2.0.1x", "v5 n1 ff=3.1..2.0.1",
        "v5 n1 ff=18446744073709551616.0.0.0.0.1", "v5 n1 =3.1.0.2.0.1", "v5 n1 ff=++3.1.0.2.0.1",
        "v5 n1 0123456789abcdeg=1.0.0.0.0.1", "v5 n1 012345678/abcdef=1.0.0.0.0.1"}) {
    EXPECT_EQ(parse_destination_generation(text), std::nullopt) << text;
  }
}

TEST(DestinationCounts, ChangedAfterTheyWereReadAreWrittenAsIfCountedAfresh) {
  // The first and third entries are not written as the writer writes them; the others are.
  auto counts = parse_destination_generation(
                    "v5 n5 1=1.0.0.0.0.1 0000000000000002=2.0.0.0.0.1 0000000000000003=03.0.0.0.0.1 "
                    "0000000000000004=4.0.0.0.0.1 0000000000000005=5.0.0.10.0.1")
                    .value();
  // Sets the value that the entry already has, which must leave the text as it was.
  counts.set(2, {2, 0, 0, 0, 0, 1});
  // Setting empty counts takes the entry out, so key 4 is gone from the text below.
  counts.set(4, {});
  counts.set(6, {6, 0, 0, 0, 0, 1});
  counts.set(5, {5, 1, 0, 10, 0, 1});
  // Sorts before the first entry that was read. A lone 1 in the last place is enough to keep an
  // entry.
  counts.set(0, {0, 0, 0, 0, 0, 1});
  // Five entries less key 4, plus keys 0 and 6, make n6. Key 1 comes out padded and 03 as 3, so
  // nothing of the unusual spelling that was read survives.
  EXPECT_EQ(destination_counts_text(counts),
            "v5 n6 0000000000000000=0.0.0.0.0.1 0000000000000001=1.0.0.0.0.1 0000000000000002=2.0.0.0.0.1 "
            "0000000000000003=3.0.0.0.0.1 0000000000000005=5.1.0.10.0.1 0000000000000006=6.0.0.0.0.1");
}

// Counts over a written text answer, change and write as the same counts read whole do, whichever entries change.
TEST(DestinationCounts, OverAWrittenTextAnswerAsTheListDoes) {
  std::vector<DestinationCounts::Entry> entries;
  // Twenty entries in key order, with counts that differ in width: key 10 gives 10.0.1.0.1.1 and
  // key 100 gives 100.0.1.0.1.1. A lookup that took entries to be equally long would miss here.
  for (uint64_t key = 10; key <= 200; key += 10) entries.push_back({key, {key, 0, key % 3, 0, 1, 1}});
  const std::string text = destination_counts_text(DestinationCounts::from_entries(entries));
  // In turn: no change; both ends, with a key added outside the first and last and those two
  // removed; neighbours in the middle; and keys set twice, where the later call must win. There
  // 115 comes and goes, 60 goes and comes back, and 70 is set to what it already holds.
  const std::vector<std::pair<uint64_t, RowCounts>> CHANGES[] = {
      {},
      {{5, {1, 0, 0, 0, 0, 1}}, {10, {}}, {200, {}}, {205, {2, 0, 0, 0, 0, 1}}},
      {{100, {7, 7, 7, 7, 7, 1}}, {110, {}}, {115, {3, 0, 0, 0, 0, 1}}, {120, {12, 0, 0, 0, 1, 1}}},
      {{115, {3, 0, 0, 0, 0, 1}}, {115, {}}, {60, {}}, {60, {6, 0, 0, 0, 0, 1}}, {70, {70, 0, 1, 0, 1, 1}}},
  };
  for (const auto& changes : CHANGES) {
    // Both start from the same text and get the same changes; the parsed one serves as the
    // reference for the one made by counts_of_written_text.
    auto read = counts_of_written_text(text).value();
    auto listed = parse_destination_generation(text).value();
    for (const auto& [key, rows] : changes) {
      read.set(key, rows);
      listed.set(key, rows);
    }
    EXPECT_EQ(read.size(), listed.size());
    // Asks for the gaps between keys and for keys beyond both ends as well, where the two must
    // agree that there is nothing.
    for (uint64_t key = 0; key <= 210; ++key) EXPECT_EQ(read.find(key), listed.find(key)) << key;
    EXPECT_EQ(destination_counts_text(read), destination_counts_text(listed));
    EXPECT_EQ(read, listed);
  }
  auto none = counts_of_written_text("v5 n0").value();
  EXPECT_EQ(none.find(1), std::nullopt);
  none.set(1, {1, 0, 0, 0, 0, 1});
  EXPECT_EQ(destination_counts_text(none), "v5 n1 0000000000000001=1.0.0.0.0.1");
  // The header is checked against what follows it: n1 without an entry is refused, and so is n0
  // with one.
  for (const char* text : {"", "v4 n0", "v5 nx", "v5 n1", "v5 n0 0000000000000001=1.0.0.0.0.1"}) {
    EXPECT_EQ(counts_of_written_text(text), std::nullopt) << text;
  }
  EXPECT_EQ(destination_counts_digest(text), destination_counts_digest(text));
  // The text ends in the last count of key 200, which is 1, so this changes a single digit at the
  // very end.
  EXPECT_NE(destination_counts_digest(text), destination_counts_digest(text.substr(0, text.size() - 1) + "2"));
}

constexpr SweepHooks REPLAYS_EVENTS{.replay = Replay::Events};
constexpr SweepHooks REPLAYS_ALL{.replay = Replay::EventsAndHistory};
constexpr SourceDescriptor EVENTS{.source = "events", .sweep = &REPLAYS_EVENTS};
constexpr SourceDescriptor ALL{.source = "all", .sweep = &REPLAYS_ALL};
// Has no sweep hooks and so nothing to replay: its session d is left out of the counts.
constexpr SourceDescriptor ONCE{.source = "once"};
constexpr const SourceDescriptor* REPLAYERS[] = {&EVENTS, &ALL, &ONCE};

struct DestinationAdvance : TestStore {
  Destination destination{store, REPLAYERS};

  void SetUp() override {
    run("INSERT INTO sessions (source, session_id) VALUES ('events', 'a'), ('all', 'b'), ('all', 'c'), ('once', 'd');"
        "INSERT INTO history (source, session_id, prompt, timestamp_ms) "
        "VALUES ('events', 'a', 'p', 1), ('all', 'b', 'p', 2), ('all', NULL, 'p', 3)");
  }
};

TEST_F(DestinationAdvance, CountsOnlyWhatASourceCanReplay) {
  // The fourth count is of prompts and the last is 1 for a session that has its row. The prompt of
  // a is not counted, as its source replays events alone, and the prompt without a session id adds
  // nothing to c.
  const DestinationCounts expected{{destination_session_key({"events", "a"}), {0, 0, 0, 0, 0, 1}},
                                   {destination_session_key({"all", "b"}), {0, 0, 0, 1, 0, 1}},
                                   {destination_session_key({"all", "c"}), {0, 0, 0, 0, 0, 1}}};
  EXPECT_EQ(must(destination.advance_destination(std::nullopt)).counts, expected);
}

// Carries one state through a series of changes and compares it after each with a count from
// nothing. The number of touched sessions tells which way was taken, so a fallback to the full
// count cannot pass for an advance.
TEST_F(DestinationAdvance, AlwaysEndsWhereAFullCountDoes) {
  struct Change {
    const char* script;
    /// A full count leaves no touched sessions.
    size_t touched;
    /// Made by another connection: only another writer deletes tombstones.
    bool elsewhere = false;
  };
  // Deleting c and d touches one session, since the source of d is not counted. The last two
  // scripts stand on either side of a limit: 257 new sessions lead to a full count, while 256
  // deleted ones are still followed one by one.
  const Change CHANGES[] = {
      {"SELECT 1", 0},
      {"INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('all', 'b', 'p', 4), ('all', 'e', 'p', "
       "5)",
       2},
      {"DELETE FROM sessions WHERE session_id IN ('c', 'd')", 1},
      {"UPDATE history SET session_id = 'f' WHERE timestamp_ms = 2", 0},
      {"DELETE FROM history WHERE timestamp_ms = 5", 0},
      // Prompt history that goes without a trace, the largest id with it or while a larger one is written.
      {"DELETE FROM history WHERE timestamp_ms = 4; DELETE FROM evidence_tombstones WHERE kind = 'history'", 0, true},
      {"INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('all', 'c', 'p', 6); "
       "DELETE FROM history WHERE timestamp_ms = 2; DELETE FROM evidence_tombstones WHERE kind = 'history'",
       0, true},
      // A prompt that moves to another session: its new row takes the tombstone away, and names only the new session.
      {"DELETE FROM history WHERE timestamp_ms = 6; "
       "INSERT INTO history (source, session_id, prompt, timestamp_ms) VALUES ('all', 'b', 'p', 6)",
       0},
      {"UPDATE change_feed_store SET epoch = 3; DELETE FROM sessions WHERE session_id = 'a'", 0},
      {"WITH RECURSIVE n(i) AS (VALUES (1) UNION ALL SELECT i + 1 FROM n WHERE i < 257) "
       "INSERT INTO sessions (source, session_id) SELECT 'events', i FROM n",
       0},
      {"DELETE FROM sessions WHERE source = 'events' AND session_id <> '1'", 256},
  };
  auto other = connect();
  auto state = must(destination.advance_destination(std::nullopt));
  for (const auto& [script, touched, elsewhere] : CHANGES) {
    SCOPED_TRACE(script);
    must((elsewhere ? other : store).execute_script(script));
    state = must(destination.advance_destination(std::move(state)));
    const auto full = must(destination.advance_destination(std::nullopt));
    EXPECT_EQ(state.touched_sessions.size(), touched);
    EXPECT_EQ(state.head, full.head);
    EXPECT_EQ(state.counts, full.counts);
    EXPECT_EQ(state.present_sessions, full.present_sessions);
    EXPECT_EQ(state.history.count, full.history.count);
    // A transaction left open by either call would still be there when the next script runs.
    EXPECT_FALSE(store.in_transaction());
  }
}

TEST_F(DestinationAdvance, KeepsTheHistoryWatermarkAsTextOnlyForItsHeadAndItsSources) {
  const auto state = must(destination.advance_destination(std::nullopt));
  // The sources that replay history have two rows, the last of all three.
  EXPECT_EQ(state.history.max_id, 3);
  EXPECT_EQ(state.history.count, 2);
  const FeedHead head = *state.head;
  const std::string text = destination.history_watermark_text(head, state.history);
  const auto read = destination.read_history_watermark(text, head);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->max_id, 3);
  EXPECT_EQ(read->count, 2);

  // Same epoch, one revision on: the text must be refused although its numbers would still read
  // well.
  const FeedHead later{.revision = head.revision + 1, .epoch = head.epoch};
  const auto fields = split(text, " ");
  // The text has four fields, with the largest id and the count in the middle. These are an empty
  // text, one field too few, an id that is no number and one field too many.
  const std::string unreadable[] = {"", fmt::format("{} 3 2", fields[0]),
                                    fmt::format("{} x 2 {}", fields[0], fields[3]),
                                    fmt::format("{} 3 2 {} 1", fields[0], fields[3])};
  for (const auto& other : unreadable) EXPECT_FALSE(destination.read_history_watermark(other, head)) << other;
  EXPECT_FALSE(destination.read_history_watermark(text, later));
  // Leaves out the one source that replays history. The head is the same as before, so the refusal
  // can come only from the change of sources.
  constexpr const SourceDescriptor* FEWER[] = {&EVENTS, &ONCE};
  EXPECT_FALSE(Destination(store, FEWER).read_history_watermark(text, head));
}

constexpr std::string_view EVENT_OF =
    "INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text) "
    "VALUES ('events', '{}', '{}', 1, 'user', 'text', 'hello')";

// Session c has a row but no events, so it is not vouched for even before anything changes.
struct EvidenceSummaryTest : TestStore {
  void SetUp() override {
    run("INSERT INTO sessions (source, session_id) VALUES ('events', 'a'), ('events', 'b'), ('events', 'c')");
    for (const char* id : {"a", "b"}) run(fmt::format(EVENT_OF, id, id));
  }

  /// Which of a, b and c the summary vouches for.
  std::string vouched(EvidenceSummary& summary) {
    std::string ids;
    for (const char* id : {"a", "b", "c"}) {
      if (must(summary.vouches_for({"events", id}))) ids += id;
    }
    return ids;
  }
};

TEST_F(EvidenceSummaryTest, VouchesOnlyForSessionsWhoseRowsHaveNotChangedSinceThePlan) {
  const auto planned = must(Destination(store, REPLAYERS).advance_destination(std::nullopt));
  // One summary answers after every change below, so it has to notice writes made since it was
  // last asked, and a session once lost stays lost.
  EvidenceSummary summary(store, planned);
  const std::pair<std::string, std::string_view> CHANGES_AND_VOUCHED[] = {
      {"SELECT 1", "ab"},
      {fmt::format(EVENT_OF, "c", "c1"), "ab"},
      // A row that is written and rolled back leaves the next write the same revision.
      {fmt::format("SAVEPOINT undone; DELETE FROM session_events WHERE session_id = 'b'; ROLLBACK TO undone; "
                   "RELEASE undone; {}",
                   fmt::format(EVENT_OF, "c", "c2")),
       "ab"},
      {"DELETE FROM session_events WHERE session_id = 'a'", "b"},
      {"UPDATE sessions SET title = 't' WHERE session_id = 'b'", ""},
  };
  for (const auto& [change, expected] : CHANGES_AND_VOUCHED) {
    SCOPED_TRACE(change);
    run(change);
    EXPECT_EQ(vouched(summary), expected);
  }
}

TEST_F(EvidenceSummaryTest, GivesUpWhenTheStoreWasReplacedOrChangedTooMuch) {
  // Neither change touches a or b: one moves the epoch, the other adds 2001 events to c. Both
  // sessions are lost all the same, because the summary is given up as a whole.
  const char* CHANGES[] = {
      "UPDATE change_feed_store SET epoch = 3",
      "WITH RECURSIVE n(i) AS (VALUES (1) UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
      "INSERT INTO session_events (source, session_id, event_uid, ts_ms, role, kind, text) "
      "SELECT 'events', 'c', i, 1, 'user', 'text', 'hello' FROM n",
  };
  for (const char* change : CHANGES) {
    SCOPED_TRACE(change);
    // Planned anew for each change, from the store as the last one left it, so that a and b are
    // vouched for again at the start.
    const auto planned = must(Destination(store, REPLAYERS).advance_destination(std::nullopt));
    EvidenceSummary summary(store, planned);
    EXPECT_EQ(vouched(summary), "ab");
    run(change);
    EXPECT_EQ(vouched(summary), "");
  }
}

}  // namespace
}  // namespace zarvick
