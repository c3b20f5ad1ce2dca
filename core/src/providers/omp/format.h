#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/pi_family/format.h"
#include "providers/omp/descriptor.h"

// An OMP session file is a Pi session file behind a title slot: a first line of a fixed size, which the assistant
// rewrites in place. The slot is also all that tells the two apart.

namespace zarvick::omp {

inline constexpr kit::Label LABEL{SOURCE, "OMP", "OMP"};

inline constexpr kit::pi_family::Dialect DIALECT{
    .fields = {LABEL},
    .title = [](kit::Records records) { return records.front()["title"].string(); },
    .other_roles_have_free_content = true,
    .marks_result_attachments = true,
};

/// The records after the slot. The header's "title" and "titleSource" are the slot's.
Result<json::Array> parse_session_file(std::string_view bytes, size_t max_records);

}  // namespace zarvick::omp
