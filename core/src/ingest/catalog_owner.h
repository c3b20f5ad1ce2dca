#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "source/catalog.h"
#include "sql/connection.h"

// One session can lie in several files, such as a transcript and a database; its catalog row shows one of them.

namespace zarvick {

/// The path in the session's row; absent when there is no row or the path is empty.
Result<std::optional<std::string>> stored_session_raw_path(sql::Connection& store, SessionKey session);

/// Whether the row stays with another file than `candidate`. It does while that file or its compressed copy exists,
/// unless the source's hooks (which may be null) say otherwise.
Result<bool> resolve_catalog_owner(sql::Connection& store, SessionKey session, TextView candidate,
                                   const CatalogHooks* hooks);

/// A `stored_file_yields` hook for sources whose database gives way to any other file.
Result<bool> stored_file_is_database(const OwnerContest& contest);

}  // namespace zarvick
