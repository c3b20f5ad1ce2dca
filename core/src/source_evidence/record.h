#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "json/record.h"
#include "json/value.h"
#include "store/session_identity.h"

namespace zarvick {

/// One row of one of the store's tables, as an outside connector supplies it.
struct EvidenceRecord {
  EvidenceKind kind = EvidenceKind::History;
  /// The row's columns by name.
  json::Object payload;
  /// The connector's own names for the record: kept and compared, never written to the table.
  std::optional<std::string> record_id;
  std::optional<std::string> revision_id;

  RECORD_FIELDS(kind, payload, record_id, revision_id)
  static constexpr json::Form JSON_FORM{.array_form = true, .omitted = "record_id, revision_id"};
  bool operator==(const EvidenceRecord&) const = default;
};

/// A record of a request, held as its JSON text and read as a value only while it is checked and while it is taken
/// into a snapshot, so that the records of a large request cost about the size of their text.
struct RecordText {
  EvidenceKind kind = EvidenceKind::History;
  /// The JSON of the `EvidenceRecord`, its keys sorted.
  std::string text;

  static RecordText of(const EvidenceRecord& record);
  static Result<RecordText> from_json(const json::Value& value);
  Result<EvidenceRecord> record() const;
};

/// What a connector read of one session in one go.
struct NormalizedSourceEvidence {
  std::string source_stamp;
  int64_t source_bytes = 0;
  /// The kinds of which `records` holds every record.
  std::vector<EvidenceKind> covered_kinds;
  std::vector<RecordText> records;

  RECORD_FIELDS(source_stamp, source_bytes, covered_kinds, records)
};

/// A record as a stored snapshot spells it.
struct ManagedRecord {
  EvidenceRecord record;
  /// The row is this evidence's to write and to delete. Otherwise it is another writer's, and is left alone.
  bool managed = false;

  RECORD_FIELDS(record, managed)
  static constexpr json::Form JSON_FORM{.array_form = true};
};

/// A checked record as a snapshot holds it between calls and while it is applied: as its JSON text, not as a value,
/// and without the nulls that would complete it, so that the records of a large request cost about the size of their
/// text.
struct HeldRecord {
  EvidenceKind kind = EvidenceKind::History;
  /// `record_identity` of the record.
  std::string identity;
  /// The JSON of the `EvidenceRecord`, its keys sorted, without a column of its table that is null. Two records are
  /// the same when their completed forms are, and so when these texts are.
  std::string text;
  bool managed = false;

  static HeldRecord of(EvidenceRecord record, bool managed);
  /// The record again, as a value, without its null columns.
  Result<EvidenceRecord> record() const;
  /// The JSON of the record completed, as a snapshot stores it.
  Result<std::string> completed_text() const;
  bool operator==(const HeldRecord&) const = default;
};

/// The evidence that one observation holds between calls.
struct RecordSnapshot {
  /// Every kind that some acquisition has covered, in the order of `EvidenceKind`.
  std::vector<EvidenceKind> covered_kinds;
  /// The kinds of the latest acquisition, as it gave them.
  std::optional<std::vector<EvidenceKind>> acquired_kinds;
  /// Sorted by identity.
  std::vector<HeldRecord> records;
};

}  // namespace zarvick
