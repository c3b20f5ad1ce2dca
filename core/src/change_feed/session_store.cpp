#include "change_feed/session_store.h"

#include "base/coded_result.h"
#include "base/text.h"
#include "store/open.h"
#include "store/schema/currency.h"

namespace zarvick {

CodedResult<SessionStore> open_store_for_session_call(std::string_view path, SessionStore::Mode mode) {
  using enum NativeErrorCode;
  if (mode == SessionStore::Mode::Writable) TRY(with_code(DatabaseOpenFailed, open_store(path)));
  SessionStore store{std::string(path), mode, std::make_shared<ReadPool>(std::string(path))};
  if (mode == SessionStore::Mode::Writable) return store;

  // Reading the schema is most of a small call's cost, so the connection that checks it stays in the pool.
  auto reader = TRY(with_code(DatabaseOpenFailed, store.readers->open_read_connection()));
  if (TRY(classified(session_reader_schema_current(*reader)))) return store;
  return refuse(DatabaseStaleSchema, "{}", stale_store_message(path, "session-evidence"));
}

std::string stale_store_message(std::string_view path, std::string_view schema) {
  return fmt::format(
      "{} predates the {} schema this version reads; open it writable once (or run a sync) to migrate it",
      utf8_lossy(path), schema);
}

}  // namespace zarvick
