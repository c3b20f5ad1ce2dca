#include "export/snapshot.h"

#include "base/number.h"
#include "base/time.h"
#include "store/feed_head.h"

namespace zarvick {
namespace {

constexpr uint64_t MAX_PAGE_ROWS = 10'000;
constexpr uint64_t MIN_PAGE_BYTES = 512;
constexpr uint64_t MAX_PAGE_BYTES = 16 << 20;
constexpr int64_t MAX_TTL_MS = MS_PER_DAY;

Result<void> check_limits(ExportLimits limits) {
  const auto [records, bytes, scanned] = limits;
  if (records < 1 || records > MAX_PAGE_ROWS) return fail("invalid batch record limit");
  if (bytes < MIN_PAGE_BYTES || bytes > MAX_PAGE_BYTES) return fail("invalid batch byte limit");
  if (scanned < 1 || scanned > MAX_PAGE_ROWS) return fail("invalid scan record limit");
  return {};
}

Result<int64_t> expiry_of(const ExportOptions& options) {
  if (options.ttl_ms < 1 || options.ttl_ms > MAX_TTL_MS || options.now_ms < 0) return fail("invalid export TTL/clock");
  if (const auto expiry = checked_add(options.now_ms, options.ttl_ms)) return *expiry;
  return fail("export clock overflow");
}

Result<std::string> new_export_token(sql::Connection& store) {
  return store.one<std::string>("SELECT lower(hex(randomblob(16)))");
}

}  // namespace

Result<ExportEntry> create_export_snapshot(sql::Connection store, const ExportOptions& options) {
  auto filter = TRY(ExportFilter::of(options.selection));
  TRY(check_limits(options.limits));
  ExportHandle handle;
  handle.expires_at_ms = TRY(expiry_of(options));
  if (store.in_transaction()) return fail("an export snapshot needs a connection with no open transaction");
  handle.snapshot_id = TRY(new_export_token(store));
  handle.cursor = TRY(new_export_token(store));

  // The first read fixes what the transaction sees. Closing the connection ends it.
  TRY(store.execute_script("BEGIN DEFERRED"));
  const auto head = TRY(read_change_feed_head(store));
  return ExportEntry(std::move(store), std::move(filter), options.limits, std::move(handle),
                     fmt::format("{:016x}", head.epoch));
}

ExportEntry::ExportEntry(sql::Connection store, ExportFilter filter, ExportLimits limits, ExportHandle handle,
                         std::string origin_id)
    : store_(std::move(store)),
      filter_(std::move(filter)),
      limits_(limits),
      handle_(std::move(handle)),
      origin_id_(std::move(origin_id)),
      next_cursor_(handle_.cursor) {}

Result<std::shared_ptr<const ExportPage>> ExportEntry::export_page(std::string_view cursor, int64_t now_ms) {
  if (expired_at(now_ms)) return fail("export snapshot expired");
  // The latest page was read before anything that happened to the store since, and is the caller's already.
  if (cursor == served_cursor_) return served_page_;
  if (cursor != next_cursor_) return fail("export cursor not found");

  auto [lock, store] = store_.hold();
  if (!store) return fail("export snapshot closed: another file has taken the place of its store");
  auto next_cursor = TRY(new_export_token(*store));
  ExportPage page{.next_cursor = std::move(next_cursor), .origin_id = origin_id_};
  position_ = TRY(fill_export_page(*store, filter_, limits_, position_, page));
  served_cursor_ = std::exchange(next_cursor_, page.next_cursor);
  served_page_ = std::make_shared<const ExportPage>(std::move(page));
  return served_page_;
}

}  // namespace zarvick
