/*
 * Runs units of writes and groups of files against a test store and checks which events stay, when
 * a second connection can see them and whether the full-text index agrees with them. A unit is
 * begun, written through on the shared store and then committed, or left to its destructor, which
 * is how the tests abandon work. SweepGroup extends the fixture and runs the units of four files
 * inside one group, one of them made to fail. The checks in TearDown follow each test, so units
 * and groups must be closed by the end of the test body.
 */
#include "ingest/sweep_write.h"

#include "base/sweep_control.h"
#include "ingest/evidence_probe.h"
#include "ingest/rows.h"
#include "support/test_store.h"

namespace zarvick {
namespace {

class SweepWrite : public TestStore {
 protected:
  SweepWriteTransaction begin() { return must(SweepWriteTransaction::begin(store)); }

  void write(std::string_view uid, std::string_view text = "word") {
    must(upsert_session_event(store, {.session = {"claude", "s"}, .text = text, .event_uid = uid}));
  }

  // Gives the matching rowids joined by "; ", or an empty string where nothing matches. The word
  // is put between quotes as it is, so it must not hold a quote itself.
  std::string found(std::string_view word = "word") {
    return rows(fmt::format("SELECT rowid FROM session_events_fts('{}')", word));
  }

  // Checks that no transaction stays open and no deferred index work is left over. With a rank of
  // 1, FTS5 compares the index with an external content table too, so an entry that is missing or
  // stale fails the statement.
  void TearDown() override {
    EXPECT_FALSE(store.in_transaction());
    EXPECT_EQ(rows("SELECT * FROM session_events_fts_defer"), "");
    run("INSERT INTO session_events_fts(session_events_fts, rank) VALUES ('integrity-check', 1)");
  }
};

TEST_F(SweepWrite, IndexesEachEventOnceWhenItCommits) {
  auto unit = begin();
  write("a");
  write("b");
  // The same uid updates the row of the second write, so b keeps rowid 2. Only its last text may
  // reach the index: "word" then finds row 1 alone.
  write("b", "changed");
  EXPECT_EQ(found(), "");
  must(unit.commit());
  EXPECT_EQ(found(), "1");
  EXPECT_EQ(found("changed"), "2");
}

TEST_F(SweepWrite, IndexesTheEventsOfALongUnitInPieces) {
  auto unit = begin();
  for (int event = 0; event < 700; ++event) write(fmt::format("e{}", event));
  // e300 was the 301st insert, so its rowid is 301. Its new text takes it out of the matches for
  // "word", which leaves 699 of 700.
  write("e300", "changed");
  must(unit.commit());
  EXPECT_EQ(number("SELECT COUNT(*) FROM session_events_fts('word')"), 699);
  EXPECT_EQ(found("changed"), "301");
  EXPECT_EQ(number("SELECT MAX(rowid) FROM session_events_fts"), 700);
}

TEST_F(SweepWrite, RollsBackToItsLastRotation) {
  // The unit is never committed and ends with the lambda, so whatever was written since the last
  // real commit is lost.
  const auto abandon_after = [&](int records) {
    auto unit = begin();
    write("first");
    for (int record = 0; record < records; ++record) must(unit.rotate());
    write("second");
  };
  // One rotation short of 2000 nothing has been committed, so both events go. The 2000th commits
  // "first", and only "second" is rolled back. This call has to come first, as it must leave the
  // store empty for the next.
  abandon_after(1999);
  EXPECT_EQ(rows("SELECT event_uid FROM session_events"), "");
  abandon_after(2000);
  EXPECT_EQ(rows("SELECT event_uid FROM session_events"), "first");
}

TEST_F(SweepWrite, NestsInAnotherUnit) {
  auto outer = begin();
  auto inner = begin();
  write("a");
  // As many rotations as make an outermost unit commit. In a nested unit neither they nor its own
  // commit may end the outer transaction, so the other connection still counts 0 events.
  for (int record = 0; record < 2000; ++record) must(inner.rotate());
  must(inner.commit());
  EXPECT_EQ(must(connect().one<int64_t>("SELECT COUNT(*) FROM session_events")), 0);
  write("b");
  must(outer.commit());
  EXPECT_EQ(found(), "1; 2");
}

TEST_F(SweepWrite, IndexesWhatItLeavesInAnEnclosingTransaction) {
  run("BEGIN IMMEDIATE");
  {
    // The inner scope makes the destructor run before COMMIT. The unit does not own the
    // transaction, so the event stays although the unit was abandoned, and it has to be indexed by
    // then.
    const auto abandoned = begin();
    write("a");
  }
  run("COMMIT");
  EXPECT_EQ(found(), "1");
}

TEST_F(SweepWrite, AProbeSeesEveryWriteWhoeverMakesIt) {
  // The first statement lists the uids there are, the second asks for a single one bound as ?1.
  constexpr EvidenceQuestion HAS_EVENT{"SELECT event_uid FROM session_events",
                                       "SELECT EXISTS(SELECT 1 FROM session_events WHERE event_uid = ?1)"};
  write("a");
  EvidenceProbe before_own_write(store, HAS_EVENT, true);
  EXPECT_TRUE(must(before_own_write.has_evidence("a")));
  // Asked before b is written, so that an answer remembered from here would show up as wrong after
  // the write.
  EXPECT_FALSE(must(before_own_write.has_evidence("b")));
  write("b");
  EXPECT_TRUE(must(before_own_write.has_evidence("b")));

  EvidenceProbe before_foreign_write(store, HAS_EVENT, true);
  EXPECT_TRUE(must(before_foreign_write.has_evidence("a")));
  // Deletes through another connection, so the probe cannot learn of it from writes made on its
  // own store.
  must(connect().execute("DELETE FROM session_events"));
  EXPECT_FALSE(must(before_foreign_write.has_evidence("a")));
}

/// Files a to d, of which c fails once its event is written: what stays, which files were visited in what order, and
/// how many of the others another connection saw while c was being written.
struct GroupOutcome {
  std::string stored;
  std::string visits;
  // Stays -1 unless c is reached, which keeps that apart from a count of 0. If c is visited twice,
  // the later count stands.
  int64_t seen_during_c = -1;
};

class SweepGroup : public SweepWrite {
 protected:
  // Under Rewind the group itself drives the visits and can call a file again. Under Savepoint the
  // plain loop visits each once. The commit is left out when the visits end in an error, so what
  // is stored then is what the group kept by itself.
  GroupOutcome sweep(FileIsolation isolation, bool fails_once, size_t rows_of_c = 1) {
    SweepWriteGroup group(store, isolation);
    GroupOutcome outcome;
    // Lives outside the visitor, so a second visit to c knows that the first one failed and can
    // succeed when fails_once is set.
    bool failed = false;
    const auto file = [&](size_t index) {
      const std::string uid(1, static_cast<char>('a' + index));
      outcome.visits += uid;
      const auto written = [&]() -> Result<void> {
        auto unit = TRY(SweepWriteTransaction::begin(store));
        write(uid);
        if (uid != "c") return unit.commit();
        // c is written but not committed here, so the count holds only files that were committed
        // before it.
        outcome.seen_during_c = must(connect().one<int64_t>("SELECT COUNT(*) FROM session_events"));
        if (fails_once && failed) return unit.commit();
        failed = true;
        // Returns with the unit uncommitted and its event written, which is the state the group
        // has to undo.
        return fail("unreadable");
      };
      return group.write_file(written, uid == "c" ? rows_of_c : 1);
    };
    const auto swept = isolation == FileIsolation::Rewind ? group.visit_each(4, file) : visit_all(file);
    if (swept) must(group.commit());
    outcome.stored = rows("SELECT event_uid FROM session_events ORDER BY event_uid");
    return outcome;
  }

  /// As a sweep does that goes on past a failed file.
  template <class File>
  static Result<void> visit_all(File& file) {
    // The result is dropped on purpose, so d is visited even though c failed.
    for (size_t index = 0; index < 4; ++index) (void)file(index);
    return {};
  }
};

TEST_F(SweepGroup, AFailedFileLeavesNothingAndTakesNoOtherWithIt) {
  const auto rewound = sweep(FileIsolation::Rewind, false);
  EXPECT_EQ(rewound.stored, "a; b");
  // The failure of c takes a and b back with it, so they are visited again before c gets its
  // second try. That fails too, and the sweep ends without reaching d.
  EXPECT_EQ(rewound.visits, "abcabc");

  const auto rewound_once = sweep(FileIsolation::Rewind, true);
  EXPECT_EQ(rewound_once.stored, "a; b; c; d");
  EXPECT_EQ(rewound_once.visits, "abcabcd");
}

TEST_F(SweepGroup, ASavepointKeepsTheOthersOfAFailedFile) {
  const auto outcome = sweep(FileIsolation::Savepoint, false);
  EXPECT_EQ(outcome.stored, "a; b; d");
  EXPECT_EQ(outcome.visits, "abcd");
  // The index must hold exactly the ids that are stored, so c may leave no entry behind.
  EXPECT_EQ(found(), rows("SELECT id FROM session_events ORDER BY id"));
}

TEST_F(SweepGroup, ALargeFileTakesATransactionOfItsOwn) {
  const auto outcome = sweep(FileIsolation::Savepoint, false, SweepWriteGroup::ROWS_OF_A_LARGE_FILE);
  EXPECT_EQ(outcome.stored, "a; b; d");
  // a and b were committed before c began, so the other connection sees 2. With one row less,
  // below, c shares their transaction and the count is 0.
  EXPECT_EQ(outcome.seen_during_c, 2);
  EXPECT_EQ(found(), rows("SELECT id FROM session_events ORDER BY id"));

  // Without this the files kept from the first sweep would be counted in the second.
  run("DELETE FROM session_events");
  const auto small = sweep(FileIsolation::Savepoint, false, SweepWriteGroup::ROWS_OF_A_LARGE_FILE - 1);
  EXPECT_EQ(small.seen_during_c, 0);
}

TEST_F(SweepGroup, CommitsBeforeItAnswersACancellation) {
  SweepWriteGroup group(store, FileIsolation::Rewind);
  must(group.write_file([&] {
    write("a");
    return Result<void>();
  }));
  // A written file alone does not commit the group, so the commit seen below comes from the
  // cancellation check.
  EXPECT_TRUE(store.in_transaction());
  const SweepControlScope control({.cancel_hook = [] { return true; }});
  EXPECT_FALSE(group.check_cancelled());
  EXPECT_EQ(must(connect().one<int64_t>("SELECT COUNT(*) FROM session_events")), 1);
  EXPECT_EQ(found(), "1");
}

TEST_F(SweepGroup, ANoteWaitsForItsFilesToBeCommitted) {
  std::string noted;
  const auto write_noted = [&](SweepWriteGroup& group, std::string_view uid) {
    must(group.write_file([&] {
      write(uid);
      return Result<void>();
    }));
    // The uid is copied as a view, which is enough because the callers pass literals. The string
    // it is added to is declared outside the group and so outlives the note.
    group.after_commit([&noted, uid] { noted += uid; });
  };
  {
    SweepWriteGroup group(store, FileIsolation::Savepoint);
    write_noted(group, "a");
    EXPECT_EQ(noted, "");
    must(group.commit());
    EXPECT_EQ(noted, "a");
    // The group ends without a commit, so both the event and its note are dropped.
    write_noted(group, "b");
  }
  EXPECT_EQ(rows("SELECT event_uid FROM session_events"), "a");
  EXPECT_EQ(noted, "a");

  SweepWriteGroup idle(store, FileIsolation::Savepoint);
  // With no file waiting for a commit, the note runs at once.
  idle.after_commit([&] { noted += "c"; });
  EXPECT_EQ(noted, "ac");
}

}  // namespace
}  // namespace zarvick
