/*
 * Copies one main database over another through SQLite's backup interface, step by step until a
 * step reports the end or an error.
 */
#include "sql/backup.h"

#include <sqlite3.h>

namespace zarvick::sql {

Result<void> copy_database(Connection& source, Connection& destination) {
  constexpr int PAGES_PER_STEP = 100;
  sqlite3_backup* backup = sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (!backup) return fail(destination.last_error());

  // OK means that pages remain. Any other code ends the loop, so a busy or locked step is not
  // tried again here.
  int code = SQLITE_OK;
  while (code == SQLITE_OK) code = sqlite3_backup_step(backup, PAGES_PER_STEP);
  // Finishing reports nothing that the last step did not.
  sqlite3_backup_finish(backup);
  if (code != SQLITE_DONE) return fail(Error::from_sqlite(code, sqlite3_errstr(code)));
  return {};
}

}  // namespace zarvick::sql
