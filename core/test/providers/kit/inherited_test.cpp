#include "providers/kit/inherited.h"

#include <gtest/gtest.h>

#include "json/parse.h"
#include "json/record.h"

namespace zarvick::kit {
namespace {

/// Folds one record a letter: 'p' and 'q' are copies that name the sessions "p" and "q", 'o' is the fork's own, and any
/// other letter names nothing. Record n has the id "r{n}" and the time n.
InheritedPart fold(std::string_view records) {
  InheritedPart part;
  for (size_t position = 0; position < records.size(); ++position) {
    const char letter = records[position];
    const std::string name(1, letter), id = fmt::format("r{}", position);
    const TextView copied_from = letter == 'p' || letter == 'q' ? TextView(name) : std::nullopt;
    part.note(position, copied_from, letter == 'o', id, static_cast<int64_t>(position));
  }
  return part;
}

/// An 'x' for each inherited record.
std::string inherited(const InheritedPart& part, size_t count) {
  std::string marks;
  for (size_t position = 0; position < count; ++position) marks += part.contains(position) ? 'x' : '-';
  return marks;
}

TEST(InheritedPart, IsTheLeadingStretchUpToTheLastCopyBeforeTheForksOwnRecords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {".p..p.o..", "xxxxx----"},
      {"pp", "xx"},
      {"....", "----"},
      // A copy after the fork's own records is no part of what it began with.
      {".o.p", "----"},
      // The first session named is the parent.
      {"pq.p.", "xxxx-"},
  };
  for (const auto& [records, expected] : cases) {
    EXPECT_EQ(inherited(fold(records), records.size()), expected) << records;
  }
}

TEST(InheritedPart, TellsWhatStandsForItsMarkerAndItsForkEdge) {
  const InheritedPart part = fold(".p.po.");
  EXPECT_EQ(part.parent_session_id, "p");
  EXPECT_EQ(std::tie(part.first_record, part.last_record, part.records), std::tuple("r0", "r3", 4));
  EXPECT_EQ(part.forked_at_ms(), 4);
  EXPECT_EQ(fold("pp").forked_at_ms(), 1);

  const auto marker = inherited_marker(part, "copiedFrom");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->uid, "fork_replay:r0");
  EXPECT_EQ(marker->payload_json,
            R"({"first_record":"r0","last_record":"r3","parent_session_id":"p","reference":"copiedFrom",)"
            R"("replayed_records":4})");
  EXPECT_FALSE(inherited_marker(fold("o.."), "copiedFrom"));

  ContinuityEvidence evidence{.session_id = "fork"};
  name_inherited_parent(evidence, part, "copiedFrom");
  name_inherited_parent(evidence, part, "copiedFrom");
  EXPECT_EQ(evidence.explicit_fork_targets, std::vector<std::string>{"p"});
  EXPECT_EQ(evidence.explicit_fork_refs.at("p"), "copiedFrom");
  EXPECT_EQ(evidence.explicit_fork_ts_ms.at("p"), 4);
}

TEST(InheritedPart, SurvivesItsStoredForm) {
  for (const std::string_view records : {"", ".p.o", "pp"}) {
    const InheritedPart part = fold(records);
    const auto read = json::read<InheritedPart>(*json::parse(json::to_text(part)));
    ASSERT_TRUE(read) << records;
    EXPECT_EQ(*read, part) << records;
  }
}

}  // namespace
}  // namespace zarvick::kit
