#pragma once

#include <string_view>
#include <type_traits>

#include "source/descriptor.h"
#include "source/roots.h"
#include "sql/connection.h"
#include "sql/foreign.h"

namespace zarvick {

/// Opens an assistant's database, which must lie under the source's roots, read-only and inside a transaction whose
/// snapshot is taken already. Waits two seconds at most for the assistant's writer. Closing it ends the snapshot.
Result<sql::Connection> open_provider_read_snapshot(const SourceDescriptor& source, std::string_view database,
                                                    const ProviderRoots& roots);

/// Answers `read(connection)`, a `Result`, for which every statement sees the same state of the database.
/// `read` must not end the transaction. A database read without locks that was written meanwhile is read again on a
/// new connection, as `sql::read_again_if_written` does, so `read` must leave nothing behind that a second call does
/// not replace; when it was written at every attempt, the read fails as `sql::confirm_unchanged` does.
template <class Read>
std::invoke_result_t<Read, sql::Connection&> with_provider_read_snapshot(const SourceDescriptor& source,
                                                                         std::string_view database,
                                                                         const ProviderRoots& roots, Read&& read) {
  return sql::read_again_if_written([&]() -> std::invoke_result_t<Read, sql::Connection&> {
    auto connection = TRY(open_provider_read_snapshot(source, database, roots));
    auto result = sql::confirmed(connection, [&] { return read(connection); });
    if (result) TRY(connection.execute_script("COMMIT"));
    return result;
  });
}

}  // namespace zarvick
