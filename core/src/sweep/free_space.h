#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "sweep/byte_size.h"

namespace zarvick {

/// What a sync needs before it starts to write.
inline constexpr uint64_t FREE_SPACE_FLOOR = 512 * MEBIBYTE;

/// The bytes that an unprivileged user may still write to the volume that holds `path`, which need not exist yet.
std::optional<uint64_t> free_space_of(std::string_view path);

/// Fails when that volume has less than `floor` free. A volume that cannot be measured passes.
Result<void> require_free_space(std::string_view path, uint64_t floor = FREE_SPACE_FLOOR);

}  // namespace zarvick
