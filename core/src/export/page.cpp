#include "export/page.h"

#include "base/hash.h"
#include "change_feed/record_columns.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

using enum ChangeKind;

// clang-format off
constexpr ChangeKind EXPORT_ORDER[] = {
    History, SessionEvent, ToolCall, FileEdit, Session, Presence, Relationship, CommitLink, SourceObservation,
    ObservationEvidence, SessionMarker};
// clang-format on

// The fields stand in the order of their names, like the members of the payload.
struct ChangeRecord {
  ChangeKind kind;
  std::string_view operation = "upsert";  // A snapshot holds only the rows that exist.
  std::string_view origin_id;
  json::Value payload;
  std::string_view record_id;
  uint64_t revision;
  std::string revision_id;
  uint32_t schema_version = EXPORT_SCHEMA_VERSION;
  TextView session_id;
  std::string_view source;

  RECORD_FIELDS(kind, operation, origin_id, payload, record_id, revision, revision_id, schema_version, session_id,
                source)
};

// What the scan selects ahead of the export columns.
struct RowHeader {
  int64_t rowid = 0;
  std::string_view source;
  TextView session_id;
  std::optional<int64_t> revision;

  RECORD_FIELDS(rowid, source, session_id, revision)
  static constexpr int COLUMNS = 4;
};

class PageScan {
 public:
  PageScan(sql::Connection& store, const ExportFilter& filter, ExportLimits limits, ExportPosition start,
           ExportPage& page)
      : store_(store), filter_(filter), limits_(limits), position_(start), page_(page) {}

  Result<ExportPosition> run() {
    bytes_ = json::to_text(page_).size();
    if (bytes_ >= limits_.max_batch_bytes) return fail("export page envelope exceeds configured page byte limit");
    while (!finished() && !full()) {
      const ChangeKind kind = EXPORT_ORDER[position_.kinds_done];
      const bool had_rows = filter_.covers(kind) && TRY(scan(feed_table(kind)));
      if (!had_rows) position_ = {.kinds_done = position_.kinds_done + 1};
    }
    if (finished()) page_.next_cursor.reset();
    return position_;
  }

 private:
  bool finished() const { return position_.kinds_done == std::size(EXPORT_ORDER); }

  bool full() const {
    return out_of_bytes_ || scanned_ >= limits_.max_scan_records || page_.records.size() >= limits_.max_batch_records;
  }

  // False when the table has no row left.
  Result<bool> scan(const FeedTable& table) {
    const auto columns = TRY(RecordColumns::of(store_, table));
    const auto query =
        fmt::format("SELECT r.rowid, r.source, r.{}, r.revision, {} FROM {} r WHERE r.rowid > ?1 ORDER BY r.rowid",
                    table.session_column, columns.payload_column_exprs("r"), table.name);
    auto rows = TRY(store_.query(query, position_.last_rowid));
    if (!TRY(rows.next())) return false;
    do {
      TRY(visit(table, columns, rows));
    } while (!full() && TRY(rows.next()));
    return true;
  }

  Result<void> visit(const FeedTable& table, const RecordColumns& columns, const sql::Statement& row) {
    const auto header = TRY(row.read<RowHeader>());
    // Within one read transaction the rows come in rising order. A copy written over the file in place mixes its pages
    // with those read before, which may lead back to rows already answered, and the export would never end.
    if (header.rowid <= position_.last_rowid) {
      return fail(
          "export snapshot broken: its store's rows came out of order, as after a copy written over it in place");
    }
    if (filter_.selects(header.source, header.session_id)) {
      auto payload = columns.read(row, RowHeader::COLUMNS);
      // An edge would give away the excluded session that it leads to.
      if (!filter_.excludes(header.source, payload["child_session_id"].string())) {
        TRY(add(record_text(table, header, std::move(payload))));
      }
    }
    if (out_of_bytes_) return {};  // The next page starts with this row.
    position_.last_rowid = header.rowid;
    ++scanned_;
    return {};
  }

  std::string record_text(const FeedTable& table, const RowHeader& header, json::Object payload) const {
    const auto record_id = sha256_hex(json::to_text(record_identity_array(table, payload)));
    const auto revision = feed_revision(header.revision.value_or(0));
    return json::to_text(ChangeRecord{
        .kind = table.kind,
        .origin_id = page_.origin_id,
        .payload = std::move(payload),
        .record_id = record_id,
        .revision = revision,
        .revision_id = sha256_hex(fmt::format("{}:{}:{}", page_.origin_id, record_id, revision)),
        .session_id = header.session_id,
        .source = header.source,
    });
  }

  Result<void> add(std::string record) {
    const bool first = page_.records.empty();
    bytes_ += record.size() + (first ? 0 : 1);  // With its comma.
    out_of_bytes_ = bytes_ > limits_.max_batch_bytes;
    if (out_of_bytes_ && first) return fail("export record exceeds configured page byte limit");
    if (!out_of_bytes_) page_.records.push_back({std::move(record)});
    return {};
  }

  sql::Connection& store_;
  const ExportFilter& filter_;
  const ExportLimits limits_;
  ExportPosition position_;
  ExportPage& page_;
  uint64_t scanned_ = 0;
  uint64_t bytes_ = 0;
  bool out_of_bytes_ = false;
};

}  // namespace

Result<ExportPosition> fill_export_page(sql::Connection& store, const ExportFilter& filter, ExportLimits limits,
                                        ExportPosition start, ExportPage& page) {
  return PageScan(store, filter, limits, start, page).run();
}

}  // namespace zarvick
