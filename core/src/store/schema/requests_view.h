#pragma once

#include "base/error.h"
#include "sql/connection.h"
#include "store/schema/objects.h"

// The view `session_requests` rebuilds model calls from assistant events, grouping them under the best request
// identity that they carry. Its variant counts tell where the rows of one request disagree.

namespace zarvick {

Result<void> recreate_session_requests_view(sql::Connection& store);

bool session_requests_view_is_current(const SchemaObjects& schema);

}  // namespace zarvick
