#include "change_feed/session_store.h"

#include "base/coded_result.h"
#include "base/text.h"
#include "store/open.h"
#include "store/schema/currency.h"

namespace zarvick {

CodedResult<SessionStore> open_store_for_session_call(std::string_view path, SessionStore::Mode mode) {
  const bool read_only = mode == SessionStore::Mode::ReadOnly;
  auto store =
      TRY(with_code(NativeErrorCode::DatabaseOpenFailed, read_only ? open_store_read_only(path) : open_store(path)));
  if (read_only && !TRY(classified(session_reader_schema_current(store)))) {
    return refuse(NativeErrorCode::DatabaseStaleSchema, "{}", stale_store_message(path, "session-evidence"));
  }
  return SessionStore{std::string(path), mode, std::make_shared<ReadPool>(std::string(path), store)};
}

std::string stale_store_message(std::string_view path, std::string_view schema) {
  return fmt::format(
      "{} predates the {} schema this version reads; open it writable once (or run a sync) to migrate it",
      utf8_lossy(path), schema);
}

}  // namespace zarvick
