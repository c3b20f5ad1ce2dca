/*
 * Checks that an evidence snapshot cut into rows can be put together again without loss. One
 * function splits a snapshot value into payloads keyed by uid and another joins the payloads; a
 * third path makes the same rows straight from held records, one at a time. The tests compare the
 * two ways of splitting, follow a record through being held and completed, and pin the errors for
 * input that could not be restored.
 */
#include "source_evidence/snapshot_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "json/parse.h"
#include "json/record.h"
#include "json/write.h"
#include "support/result.h"

namespace zarvick {
namespace {

// Hands over the payloads without their uids, so whatever joining needs, such as the format or the
// index of a chunk, must stand in the payloads themselves.
json::Value joined(const SnapshotRows& rows) {
  json::Array payloads;
  for (const auto& [uid, payload] : rows) payloads.push_back(must(json::parse(payload)));
  return must(join_snapshot(payloads));
}

TEST(SnapshotFormat, EveryFormatComesBackAsItWasStored) {
  // The results are compared as text, so each snapshot is written without spaces and with its keys
  // in alphabetical order. The events "z" and "a" must keep their order although their uids sort
  // the other way, and empty lists and an empty diff must come back as such, not vanish for want
  // of rows.
  for (const std::string_view text : {
           R"({"acquired_kinds":null,"covered_kinds":["history"],"format":"records","records":[]})",
           R"({"events":[{"event_uid":"z"},{"event_uid":"a"}],"format":"events","managed":["a"]})",
           R"({"events":[],"format":"events","managed":[]})",
           R"({"format":"claude","records":[3,null,{"a":1}]})",
           R"({"diff":"","format":"codex-diff"})",
       }) {
    EXPECT_EQ(json::to_text(joined(must(split_snapshot(must(json::parse(text)))))), text);
  }
}

TEST(SnapshotFormat, ADiffIsCutBetweenCharacters) {
  // The "é" takes two bytes in UTF-8, the 65,536th and 65,537th of the diff. A cut after 65,536
  // bytes would halve it and leave neither chunk valid text, so it moves whole into the second
  // chunk.
  const json::Value snapshot = json::Object{{"format", "codex-diff"}, {"diff", std::string(65535, 'x') + "é"}};
  const SnapshotRows rows = must(split_snapshot(snapshot));
  // The number in the uid is padded with zeros to twenty digits, so that chunks sorted as text are
  // also in the order of their numbers: without it, 10 would come before 2.
  EXPECT_EQ(rows.at("chunk:00000000000000000001"), R"({"chunk":"é","format":"codex-diff","index":1})");
  EXPECT_EQ(joined(rows), snapshot);
}

/// The rows of a "records" snapshot, made one at a time from its held records, are those of its value.
TEST(SnapshotFormat, HeldRecordsAreWrittenAsTheSnapshotValueWould) {
  // The two records differ in what could be written differently: this one has a null, a fraction
  // and a record id and is not managed, the other has none of these and is managed.
  const EvidenceRecord event{.kind = EvidenceKind::SessionEvent,
                             .payload = {{"source", "codex"}, {"event_uid", "e"}, {"text", nullptr}, {"ts_ms", 1.5}},
                             .record_id = "r"};
  const EvidenceRecord prompt{.kind = EvidenceKind::History, .payload = {{"source", "codex"}, {"prompt", "hi"}}};
  // Once with no acquired kinds at all and once with History alone, as an absent list must be
  // written differently from a present one.
  for (const auto& acquired : {std::optional<std::vector<EvidenceKind>>(), std::optional(std::vector{prompt.kind})}) {
    const RecordSnapshot snapshot{.covered_kinds = {EvidenceKind::History, EvidenceKind::SessionEvent},
                                  .acquired_kinds = acquired,
                                  .records = {HeldRecord::of(prompt, true), HeldRecord::of(event, false)}};
    json::Array records;
    for (const HeldRecord& held : snapshot.records)
      records.push_back(
          json::Object{{"managed", held.managed}, {"record", must(json::parse(must(held.completed_text())))}});
    // The same snapshot as a plain value, which needs all its records in memory at once; its rows
    // are the measure for those made one at a time.
    const json::Value value = json::Object{{"format", "records"},
                                           {"covered_kinds", json::to_value(snapshot.covered_kinds)},
                                           {"acquired_kinds", json::to_value(snapshot.acquired_kinds)},
                                           {"records", std::move(records)}};

    const SnapshotRows expected = must(split_snapshot(value));
    const SnapshotRowList list = must(split_record_snapshot(snapshot));
    SnapshotRows written;
    for (size_t row = 0; row < list.uids.size(); ++row) written.emplace(list.uids[row], must(list.payload(row)));
    EXPECT_EQ(written, expected);
    // The comparison by uid says nothing of the order in which the list gives its rows, so that is
    // checked by itself.
    EXPECT_TRUE(std::ranges::is_sorted(list.uids));
  }
}

TEST(SnapshotFormat, AHeldRecordIsCompletedOnlyAsItIsWritten) {
  const EvidenceRecord event{.kind = EvidenceKind::SessionEvent,
                             .payload = {{"source", "codex"}, {"event_uid", "e"}, {"text", nullptr}, {"id", nullptr}}};
  const HeldRecord held = HeldRecord::of(event, false);
  // The null "text" is left out of the held text while the null "id" stays: not every null may be
  // dropped.
  EXPECT_EQ(held.text, R"({"kind":"session_event","payload":{"event_uid":"e","id":null,"source":"codex"}})");
  const json::Value completed = must(json::parse(must(held.completed_text())));
  EXPECT_TRUE(completed["payload"]["text"].is_null());
  EXPECT_TRUE(completed["payload"]["record_token_json"].is_null());
  // Holding the completed record again gives an equal held record, so completing adds nothing that
  // would make the two differ.
  EXPECT_EQ(held, HeldRecord::of(must(held.record()), false));
}

TEST(SnapshotFormat, RefusesWhatItCouldNotReadBack) {
  // Events are told apart by their event_uid, so one that is empty and one that comes twice are
  // refused as the snapshot is split, before any row exists.
  const std::pair<std::string_view, std::string_view> snapshots[] = {
      {"{}", "observation evidence format is required"},
      {R"({"format":"zip"})", "unsupported observation evidence format"},
      {R"({"format":"events","events":[{"event_uid":""}]})", "invalid event identity"},
      {R"({"format":"events","events":[{"event_uid":"a"},{"event_uid":"a"}]})", "duplicate observation event"},
  };
  for (const auto& [text, message] : snapshots) EXPECT_EQ(error_of(split_snapshot(must(json::parse(text)))), message);

  // Each text is the array of payloads that joining gets. The last has an item but not the
  // manifest row that a "records" snapshot needs beside its items.
  const std::pair<std::string_view, std::string_view> payloads[] = {
      {"[{}]", "malformed observation evidence format"},
      {R"([{"format":"events"},{"format":"claude"}])", "mixed observation evidence formats"},
      {R"([{"format":"records","item":{}}])", "missing snapshot manifest"},
  };
  for (const auto& [text, message] : payloads)
    EXPECT_EQ(error_of(join_snapshot(*must(json::parse(text)).array())), message);
}

}  // namespace
}  // namespace zarvick
