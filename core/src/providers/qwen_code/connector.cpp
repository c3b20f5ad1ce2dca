/*
 * Discovers Qwen Code transcripts, lists them cheaply and captures them whole. The listing reads a
 * bounded head and tail, and summarizes only a file that fits; for a longer one it prefers the row
 * already stored. Capture reads the entire transcript, checks it and packs its records into a
 * snapshot together with any parent it was forked from. Both derive the session's id from the
 * roots and the path, and both demand that the records agree with the file name.
 */
#include "base/file.h"
#include "base/hash.h"
#include "base/path.h"
#include "json/write.h"
#include "providers/kit/listing.h"
#include "providers/kit/reading.h"
#include "providers/kit/write/native_rows.h"
#include "providers/kit/write/retirement.h"
#include "providers/qwen_code/conversation.h"
#include "providers/qwen_code/plugin.h"
#include "providers/qwen_code/roots.h"
#include "transcript/read.h"

namespace zarvick::qwen_code {
namespace {

Result<void> add_transcripts(const ProviderContext& context, std::string_view project, Candidates& candidates) {
  const auto chats = join_path(project, "chats");
  // A project without a chats directory is normal and adds nothing.
  if (!TRY(kit::entry_exists(chats))) return {};
  TRY(kit::ensure_rooted(context.roots, SOURCE, chats));
  for (const auto& entry : TRY(list_directory(chats))) {
    if (file_extension(entry.path) != "jsonl" || !kit::is_selected(context, entry.path)) continue;
    // Checked again for each file, because a directory within the roots may still hold an entry
    // that leads outside them.
    TRY(kit::ensure_rooted(context.roots, SOURCE, entry.path));
    // Called only for its failure: a path that yields no session id stops the discovery here, not
    // in a later read.
    TRY(session_locator(context.roots, entry.path));
    candidates.push_back(TRY(kit::file_candidate(SOURCE, entry.path)));
  }
  return {};
}

struct BoundedRead {
  /// Those of the head; the tail is only checked.
  json::Array records;
  /// They are all that the transcript has.
  bool is_complete;
};

Result<BoundedRead> read_bounded(const ProviderContext& context, std::string_view path) {
  const auto file = TRY(kit::ShallowFile::open(context, SOURCE, path));
  const auto bytes = TRY(file.head());
  // The parser is told whether the file goes on beyond the head, in which case the head may end in
  // the middle of a record.
  auto head = TRY(parse_records(bytes, file.exceeds_head()));
  file.count_records(head.records.size());
  // Parsing the tail brings malformed lines to light even though its records are not returned.
  const auto tail = TRY(parse_records(TRY(file.last_lines())));
  file.count_records(tail.records.size());

  // No complete record at either end is an error, unless the head at least opens one: a first
  // record longer than the window is accepted, and the result then has no records.
  if (head.records.empty() && tail.records.empty() && !kit::opens_a_record(bytes)) {
    return LABEL.invalid_record("no complete timed steps in bounded transcript");
  }
  // Both conditions are needed: a short file may still end in an unfinished record, and a long one
  // may be cut exactly between two.
  return BoundedRead{std::move(head.records), !head.partial && !file.exceeds_head()};
}

Result<kit::SessionSummary> summarize(const json::Array& records) {
  const auto messages = TRY(merge_fragments(records));
  if (messages.empty()) return LABEL.fail("NO_CONVERSATION: no conversation records");
  kit::SessionSummary summary;
  const Message* first_prompt = nullptr;
  for (const auto& message : messages) {
    summary.activity.include(message.time_ms);
    // A fork's copies of its parent's records name the record they copy.
    const bool is_copy = (*message.record)["forkedFrom"].is_present();
    // Copies are passed over so that a fork shows its own first prompt. With the user messages
    // copy, copy, new, the third is chosen; if all are copies, there is no prompt.
    if (!first_prompt && message.role() == Role::User && !is_copy) first_prompt = &message;
  }
  // The text is copied because the message lives only as long as this function. An empty first
  // prompt leaves the field unset, and no later prompt takes its place.
  if (first_prompt) summary.first_prompt = owned(non_empty(first_prompt->text()));
  return summary;
}

/// A fork's copies of its parent's records name the parent by its native id; its transcript lies beside the fork's.
Result<std::optional<std::pair<std::string, std::string>>> fork_parent(const ProviderRoots& roots,
                                                                       std::string_view locator, kit::Records records) {
  const auto own = file_stem(locator);
  for (const auto& record : records) {
    const auto parent = trimmed_non_empty(record["forkedFrom"]["sessionId"].string());
    // A record that names its own session is no evidence of a fork. The first one that names
    // another decides: in chats/b.jsonl, a record forked from "a" gives "a" and the id of
    // chats/a.jsonl.
    if (!parent || parent == own) continue;
    const auto path = join_path(parent_path(locator).value_or(""), fmt::format("{}.jsonl", *parent));
    return std::pair{std::string(*parent), TRY(session_locator(roots, path))};
  }
  return std::nullopt;
}

}  // namespace

Result<Candidates> Plugin::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  Candidates candidates;
  for (const auto& project : TRY(kit::subdirectories_of_roots(context, SOURCE))) {
    TRY(add_transcripts(context, project, candidates));
  }
  return kit::sorted_by_locator(std::move(candidates));
}

Result<std::optional<CatalogSession>> Plugin::read_shallow(const ProviderContext& context, sql::Connection* store,
                                                           const DiscoveryCandidate& candidate) {
  const auto [records, is_complete] = TRY(read_bounded(context, candidate.locator));
  if (!records_match_file_name(records, candidate.locator)) {
    return LABEL.fail("ID_MISMATCH: filename and record session disagree");
  }
  const auto id = TRY(session_locator(context.roots, candidate.locator));
  // Without a store there is nothing to compare with, so the collision check and the stored row
  // are both optional.
  if (store) TRY(kit::check_native_id_collision(*store, LABEL, id, candidate.locator));
  if (is_complete) return kit::with_summary(kit::shallow_session(candidate, id), TRY(summarize(records)));

  // Which records are on the active branch shows only from the last one back, so a window says nothing for certain.
  if (store && TRY(kit::has_rows_in(*store, {SOURCE, id}, EVIDENCE_TABLES))) {
    if (auto stored = TRY(reload_catalog_row(*store, {SOURCE, id}))) return stored;
  }
  return kit::shallow_session(candidate, id);
}

// Checks that the path lies within the roots before opening the file, and refuses a transcript
// without a conversation.
Result<ProviderSnapshot> Plugin::capture(const ProviderRoots& roots, std::string_view locator) {
  TRY(kit::ensure_rooted(roots, SOURCE, locator));
  const auto id = TRY(session_locator(roots, locator));
  const auto bytes = TRY(read_bounded_transcript(locator));
  auto transcript = TRY(parse_records(bytes));
  auto& records = transcript.records;
  if (records.empty()) return LABEL.invalid_record("no complete records");
  if (!records_match_file_name(records, locator)) {
    return LABEL.fail("ID_MISMATCH: filename and native session disagree");
  }
  // The merged messages are thrown away; the call tests that there is a conversation and that its
  // chain of parents is whole. The snapshot keeps the raw records, with abandoned branches and
  // artifacts.
  if (TRY(merge_fragments(records)).empty()) {
    return LABEL.fail("NO_CONVERSATION: only non-conversation artifacts recorded");
  }
  // The fingerprint covers the id as well as the content, so equal bytes under two ids differ, and
  // so does a transcript that has grown.
  ProviderSnapshot snapshot{.fingerprint = json::fingerprint(json::Array{id, sha256_hex(bytes)}),
                            .files = {std::string(locator)},
                            .payload = json::Object{{"partial", transcript.partial}, {"sid", id}},
                            .bytes = bytes.size(),
                            .records = records.size()};
  if (const auto parent = TRY(fork_parent(roots, locator, records))) {
    snapshot.payload.object()->set("forked_from", parent->first);
    snapshot.payload.object()->set("parent", parent->second);
  }
  // Must come last: the records are moved away here, while their count and the fork's parent are
  // read from them above.
  snapshot.payload.object()->set("rows", std::move(records));
  return snapshot;
}

Result<void> Plugin::retire(sql::Connection& store, const ProviderRoots& roots) {
  TRY(FilePlugin::retire(store, roots));
  // Earlier versions read the transcripts in a project's subagents directory as sessions of their own.
  const auto is_transcript = [&](std::string_view path) { return session_locator(roots, path).has_value(); };
  return kit::retire_unread_files(store, roots, SOURCE, is_transcript);
}

}  // namespace zarvick::qwen_code
