#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "base/text.h"
#include "continuity/evidence.h"
#include "ingest/rows.h"
#include "json/record.h"
#include "sql/connection.h"
#include "store/session_identity.h"

// Some assistants write a fork as a new session whose first records are copies of its parent's, with the parent's ids
// and times. Where the files name the parent, that inherited part stays the parent's: the fork writes none of its
// events, tool calls, file edits, usage, requests or prompts, and its first prompt is its own. One marker of kind
// "fork_replay_boundary" stands for the whole part and names the parent, and continuity evidence that names the parent
// as an explicit fork target gives the pair its 'fork' edge.
//
// A source says, for each record in the order of its files, two things: which session the record names as the one it
// was copied from, if it names one, and whether it shows that it was written in the fork itself. The inherited part is
// the leading stretch of records up to the last one that names the parent, before the first record of the fork's
// own; the records in between that name nothing (a prompt before the copied answer that names the parent, a snapshot)
// are inherited too. Later records cannot extend the stretch once the fork's own have begun.
//
// The fold is a first pass over the records: the source then asks `contains` for each record as it maps it, and leaves
// out what is inherited. A source that reads in instalments keeps the fold in its cursor: it is a record.

namespace zarvick::kit {

/// The leading records of a fork that copy its parent's. Positions are the source's own (an index, a byte offset), and
/// increase from record to record.
class InheritedPart {
 public:
  /// Folds the record at `position`. `copied_from` is the session that the record names as the one it was copied
  /// from, when that is another session; `is_own` says that the record was written in the fork itself. Answers whether
  /// the stretch grew, which makes what the records before seemed to say (a first prompt) the parent's.
  bool note(uint64_t position, TextView copied_from, bool is_own, TextView record_id = std::nullopt,
            std::optional<int64_t> ts_ms = std::nullopt);

  /// Whether the record at `position` is inherited.
  bool contains(uint64_t position) const { return parent_session_id && position < end; }
  bool is_empty() const { return !parent_session_id; }

  /// Where the fork's own records begin, or the last copied record when none has followed yet.
  std::optional<int64_t> forked_at_ms() const { return first_present(own_ts_ms, last_ts_ms); }

  std::optional<std::string> parent_session_id;
  /// The position just after the last copied record.
  uint64_t end = 0;
  /// The records folded before `end`, and all those folded.
  uint64_t records = 0;
  uint64_t noted = 0;
  std::optional<std::string> first_record;
  std::optional<std::string> last_record;
  std::optional<int64_t> first_ts_ms;
  std::optional<int64_t> last_ts_ms;
  /// The time of the fork's first record of its own; once set, the stretch is closed.
  std::optional<int64_t> own_ts_ms;
  bool closed = false;

  RECORD_FIELDS(parent_session_id, end, records, noted, first_record, last_record, first_ts_ms, last_ts_ms, own_ts_ms,
                closed)
  static constexpr json::Form JSON_FORM{.defaulted = "*", .omitted = "*"};
  bool operator==(const InheritedPart&) const = default;
};

/// The marker that stands for the inherited part, with its texts.
struct InheritedMarker {
  std::string uid;
  std::string payload_json;
  std::string parent_session_id;
  std::optional<int64_t> ts_ms;

  /// Borrows from the marker.
  SessionMarkerRow row(SessionKey session) const;
};

/// Absent when nothing is inherited. `reference` is what in the files names the parent, such as a member's name.
std::optional<InheritedMarker> inherited_marker(const InheritedPart& part, std::string_view reference);

/// Writes the marker of the inherited part, and removes one that a part no longer produces.
Result<void> write_inherited_marker(sql::Connection& store, SessionKey session, const InheritedPart& part,
                                    std::string_view reference);

/// Adds the parent to the transcript's evidence as the session that it forks, named by `reference`.
void name_inherited_parent(ContinuityEvidence& evidence, const InheritedPart& part, std::string_view reference);

/// How the sources that keep no continuity evidence of their own have it kept for their forks.
inline constexpr std::string_view INHERITED_EVIDENCE_KIND = "inherited_records";

/// Stores the fork's evidence under `locator` and reconciles it into its 'fork' edge; with nothing inherited, removes
/// what an earlier read stored there.
Result<void> record_inherited_continuity(sql::Connection& store, SessionKey session, std::string_view locator,
                                         const InheritedPart& part, std::string_view reference);

}  // namespace zarvick::kit
