#include "source_evidence/snapshot_format.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/write.h"
#include "support/result.h"

namespace zarvick {
namespace {

json::Value joined(const SnapshotRows& rows) {
  json::Array payloads;
  for (const auto& [uid, payload] : rows) payloads.push_back(must(json::parse(payload)));
  return must(join_snapshot(payloads));
}

TEST(SnapshotFormat, EveryFormatComesBackAsItWasStored) {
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
  const json::Value snapshot = json::Object{{"format", "codex-diff"}, {"diff", std::string(65535, 'x') + "é"}};
  const SnapshotRows rows = must(split_snapshot(snapshot));
  EXPECT_EQ(rows.at("chunk:00000000000000000001"), R"({"chunk":"é","format":"codex-diff","index":1})");
  EXPECT_EQ(joined(rows), snapshot);
}

TEST(SnapshotFormat, RefusesWhatItCouldNotReadBack) {
  const std::pair<std::string_view, std::string_view> snapshots[] = {
      {"{}", "observation evidence format is required"},
      {R"({"format":"zip"})", "unsupported observation evidence format"},
      {R"({"format":"events","events":[{"event_uid":""}]})", "invalid event identity"},
      {R"({"format":"events","events":[{"event_uid":"a"},{"event_uid":"a"}]})", "duplicate observation event"},
  };
  for (const auto& [text, message] : snapshots) EXPECT_EQ(error_of(split_snapshot(must(json::parse(text)))), message);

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
