#include "transcript/status_memo.h"

#include <map>

#include "transcript/transcript_test.h"

namespace zarvick {
namespace {

class StatusNotes : public TranscriptTest {};

TEST_F(StatusNotes, MarkEveryStatusWithEachSourceThatAskedForIt) {
  const auto a = write("a.jsonl", "a");
  const auto b = write("b.jsonl", "b");
  const auto c = write("c.jsonl", "c");
  const StatusMemoScope memo;
  {
    const StatusNoteScope first(1);
    must(recall_transcript_status(a));
  }
  {
    // A kept status gains the later asker; past the last bit, every asker shares it.
    const StatusNoteScope later(70);
    must(recall_transcript_stat(a));
    must(recall_transcript_status(b));
    {
      const StatusNoteScope inner(2);
      must(recall_transcript_status(c));
    }
  }
  must(recall_transcript_status(write("d.jsonl", "d")));
  EXPECT_FALSE(recall_transcript_status(at("missing.jsonl")));

  std::map<std::string, Askers> askers;
  visit_recalled_statuses(
      [&](std::string_view path, const FileStat&, Askers asked) { askers[std::string(path)] = asked; });
  const std::map<std::string, Askers> expected{
      {a, Askers{1} << 1 | Askers{1} << 63}, {b, Askers{1} << 63}, {c, Askers{1} << 2}, {at("d.jsonl"), 0}};
  EXPECT_EQ(askers, expected);
}

}  // namespace
}  // namespace zarvick
