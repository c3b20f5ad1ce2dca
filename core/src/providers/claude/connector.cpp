/*
 * Finds Claude transcripts and their sidecars below the projects directory, and builds a catalog
 * session from a sample of one transcript. `read_shallow` parses the sample into `SampleRecords`,
 * whose opening gives most fields, whose ending corrects the last activity and branch, and whose
 * records together give the titles. Listings without a path filter go straight through the file
 * walk that the memo keeps; filtered ones collect their paths first.
 */
#include "providers/claude/connector.h"

#include <algorithm>
#include <span>

#include "json/parse.h"
#include "json/timestamp.h"
#include "providers/claude/control_text.h"
#include "providers/claude/descriptor.h"
#include "providers/claude/format.h"
#include "providers/claude/meta_fold.h"
#include "providers/claude/roots.h"
#include "transcript/locator.h"
#include "transcript/read.h"
#include "transcript/walk.h"

namespace zarvick::claude {
namespace {

constexpr NameFilter SIDECAR_NAMES{"", "json"};

using Records = std::span<const json::Value>;

/// The lines of a sample that matter, parsed once and in file order; a line that is no JSON is the absent value.
class SampleRecords {
 public:
  // With a tail, the first `SAMPLE_HEAD_LINES` lines of the head are kept whatever they say, and
  // after them only lines that mention a title. Without a tail the sample is the whole transcript,
  // and every line is kept.
  explicit SampleRecords(const TranscriptSample& sample) {
    const bool has_tail = !sample.tail().empty();
    for (const std::string_view line : sample.head_lines(SIZE_MAX)) {
      if (!has_tail || records_.size() < SAMPLE_HEAD_LINES || line_mentions_title_record(line)) add(line);
    }
    // Title lines kept beyond the limit are in neither the opening nor the ending; only `all`
    // shows them.
    opening_size_ = std::min(records_.size(), SAMPLE_HEAD_LINES);
    // The ending then starts at 0 and so covers every record.
    if (!has_tail) return;
    ending_start_ = records_.size();
    const auto last_lines = sample.last_lines();
    // The sample gives its last lines from the end backwards, so they are added in reverse to keep
    // file order.
    std::for_each(last_lines.rbegin(), last_lines.rend(), [&](std::string_view line) { add(line); });
  }

  // The views borrow from `records_`, so they must not outlive this object.
  Records all() const { return records_; }
  Records opening() const { return all().first(opening_size_); }
  /// The tail, or all of a transcript that is too short to have one.
  Records ending() const { return all().subspan(ending_start_); }

 private:
  void add(std::string_view line) {
    // A line that cannot be parsed still takes a place, so a record's index in the opening remains
    // its line's position.
    records_.push_back(json::parse_json_value_lossy(line).value_or(json::Value::absent()));
  }

  std::vector<json::Value> records_;
  size_t opening_size_ = 0;
  size_t ending_start_ = 0;
};

// Finds the one session id that the opening and the ending agree on, or none if no record names
// one. In a transcript without a tail the opening is looked at twice, which changes nothing, as an
// id agrees with itself.
Result<TextView> claude_session_id_consensus(const SampleRecords& records) {
  TextView agreed;
  for (const Records part : {records.opening(), records.ending()}) {
    for (const json::Value& record : part) {
      const TextView id = record_session_id(record);
      if (id && agreed && id != agreed) return fail("conflicting sessionId values in Claude transcript");
      if (id) agreed = id;
    }
  }
  return agreed;
}

// Directory, originator and first prompt keep the first value found, while branch, version and
// last activity take the latest. Records must therefore come in file order.
void note_opening_record(CatalogSession& session, const json::Value& record) {
  if (!session.cwd) session.cwd = record["cwd"].string();
  if (const TextView branch = record["gitBranch"].string()) session.git_branch = branch;
  if (const TextView version = record["version"].string()) session.agent_version = version;
  if (!session.originator) session.originator = non_empty(record["entrypoint"].string());
  if (const auto time = json_timestamp_ms(record)) session.last_activity_ms = time;
  // Relies on the line above having run: with times 100 and then 200, the first record sets both
  // ends to 100 and the second moves only the last to 200.
  if (!session.first_activity_ms) session.first_activity_ms = session.last_activity_ms;
  if (!session.first_prompt) session.first_prompt = classify_claude_control_record(record);
  if (!is_synthetic_message(record)) push_distinct_trimmed(session.models, record_message(record)["model"].string());
}

// Tells when the opening has no more to give, so that the loop can stop early. The originator is
// not asked for, as a session may do without one.
bool is_described(const CatalogSession& session) {
  return !session.models.empty() && session.cwd && session.git_branch && session.agent_version &&
         session.first_activity_ms && session.first_prompt;
}

// Needed because the opening may have been left early, and because a long transcript goes on past
// it. Later records overwrite earlier ones.
void note_ending(CatalogSession& session, Records ending) {
  for (const json::Value& record : ending) {
    if (const auto time = json_timestamp_ms(record)) session.last_activity_ms = time;
    if (const TextView branch = record["gitBranch"].string()) session.git_branch = branch;
  }
}

void note_titles(CatalogSession& session, Records records) {
  ClaudeTitles titles;
  // Fed in file order and over all records, since a title may stand in the middle of the head,
  // outside both opening and ending.
  for (const json::Value& record : records) parse_claude_title_record(titles, record);
  session.title = titles.title();
  session.agent_name = titles.agent_name;
}

Result<std::optional<CatalogSession>> claude_shallow_read(std::string_view path, const SampleRecords& records) {
  // Conflicting ids fail the read before the file's name is considered.
  const TextView named_session = TRY(claude_session_id_consensus(records));
  // A subagent's transcript names the session that it works for, whose own transcript is the one to catalog.
  if (named_session && is_agent_transcript_name(path)) return std::nullopt;
  // The id in the records wins over the one in the file name, which serves a transcript that never
  // names its session.
  const TextView session_id = first_present(named_session, transcript_stem(path));
  const Records opening = records.opening();
  if (opening.empty()) return std::nullopt;
  // One record that parses is enough to go on. An empty transcript was passed over above without
  // an error, but one full of unreadable lines is reported.
  if (std::ranges::all_of(opening, &json::Value::is_absent)) {
    return fail("no parseable JSON records in the first {} record(s)", opening.size());
  }
  if (!session_id) return std::nullopt;

  CatalogSession session{
      .source = std::string(SOURCE), .session_id = std::string(*session_id), .raw_path = owned(path)};
  // A fork's first prompts are its parent's, which only the fork's own first reply tells for certain.
  kit::InheritedPart inherited;
  // True while an inherited part has begun and its end has not been seen.
  const auto copies_may_follow = [&] { return !inherited.is_empty() && !inherited.closed; };
  // A session that already has all its fields is still read on while copies may follow, because
  // its first prompt may yet prove to be the parent's.
  for (size_t index = 0; index < opening.size() && (!is_described(session) || copies_may_follow()); ++index) {
    // The prompt is dropped before the record is noted, so that this same record can supply the
    // new one.
    if (note_inherited_record(inherited, opening[index], index)) session.first_prompt.reset();
    note_opening_record(session, opening[index]);
  }
  // The opening ran out before the inherited part closed, so whose prompt was found cannot be
  // told, and none is given.
  if (copies_may_follow()) session.first_prompt.reset();
  // Comes after the loop, as its values must replace those of the opening.
  note_ending(session, records.ending());
  note_titles(session, records.all());
  return session;
}

}  // namespace

std::string_view Connector::source_name() const { return SOURCE; }

std::vector<ProviderRoot> Connector::default_roots(const ProviderContext& context) const {
  return {provider_root_from_path(projects_root(context.roots.home))};
}

namespace {

/// For a path that a walk found, which ends in its name: only one that ends so can be a subagent's journal.
bool is_walked_subagent_journal(std::string_view root, std::string_view path) {
  // The comparison of the ending spares most paths the fuller check.
  return path.ends_with("/journal.jsonl") && is_claude_subagent_journal(root, path);
}

/// The transcripts without a filter, but subagents' journals, from the walk that the memo keeps, without copying it.
template <class Take>
Result<void> take_unfiltered_transcripts(std::string_view root, const Take& take) {
  // `take` receives views into the memo's list, not strings of its own.
  const auto transcripts = TRY(recall_matching_files_sorted(root, TRANSCRIPT_NAMES));
  for (const std::string_view path : *transcripts) {
    if (!is_walked_subagent_journal(root, path)) take(path);
  }
  return {};
}

/// The inventory's files without a filter: the transcripts, then their sidecars.
template <class Take>
Result<void> take_unfiltered_inventory(std::string_view root, const Take& take) {
  TRY(take_unfiltered_transcripts(root, take));
  const auto sidecars = TRY(recall_matching_files_sorted(root, SIDECAR_NAMES));
  for (const std::string_view path : *sidecars) take(path);
  return {};
}

}  // namespace

Result<Candidates> Connector::discover_candidates(const ProviderContext& context, std::optional<size_t>) {
  const std::string root = projects_root(context.roots.home);
  // A filtered listing has the matching transcripts collected first and then stamped as
  // candidates.
  if (context.path_filter)
    return stamp_file_candidates(SOURCE, TRY(collect_claude_transcripts(root, context.path_filter)));
  // Built straight from the walk that the inventory has read already.
  Candidates candidates;
  TRY(take_unfiltered_transcripts(root, [&](std::string_view path) { add_file_candidate(candidates, SOURCE, path); }));
  return candidates;
}

Result<Candidates> Connector::inventory_candidates(const ProviderContext& context) {
  const std::string root = projects_root(context.roots.home);
  if (context.path_filter) {
    // The filter is handed on for the transcripts only; the sidecars are added from the whole
    // walk, behind the transcripts as in the unfiltered order.
    const auto sidecars = TRY(recall_matching_files_sorted(root, SIDECAR_NAMES));
    Paths paths = TRY(collect_claude_transcripts(root, context.path_filter));
    paths.insert(paths.end(), sidecars->begin(), sidecars->end());
    return stamp_file_candidates(SOURCE, paths);
  }
  Candidates candidates;
  TRY(take_unfiltered_inventory(root, [&](std::string_view path) { add_file_candidate(candidates, SOURCE, path); }));
  return candidates;
}

Result<void> Connector::visit_inventory(const ProviderContext& context, const InventoryVisit& visit) {
  // With a filter the base class does the visiting. Without one, each file is visited straight
  // from the walk, in the order of `inventory_candidates`, and no list of candidates is built.
  if (context.path_filter) return SourceConnector::visit_inventory(context, visit);
  return take_unfiltered_inventory(projects_root(context.roots.home),
                                   [&](std::string_view path) { visit_file_record(SOURCE, path, visit); });
}

Result<std::optional<CatalogSession>> Connector::read_shallow(const ProviderContext& context, sql::Connection*,
                                                              const DiscoveryCandidate& candidate) {
  // Only a sample is opened, so the cost does not grow with every record of a long transcript.
  const TranscriptSample sample = TRY(open_transcript_reader(context.counters, candidate.locator));
  return claude_shallow_read(candidate.locator, SampleRecords(sample));
}

}  // namespace zarvick::claude
