#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "providers/kit/label.h"
#include "source/connector.h"
#include "source/descriptor.h"
#include "source/roots.h"

// An assistant's SQLite database as files, and the names of the sessions in it. Nothing here opens a database.
namespace zarvick::kit {

/// The most sessions that are taken from one database, and by one discovery.
inline constexpr size_t MAX_DATABASE_SESSIONS = 100'000;

/// The database's "-wal", "-shm" and "-journal", beside the file that a link leads to.
std::array<std::string, 3> sidecar_paths(std::string_view database);

/// The database, its "-wal" and its "-journal": the files that a write changes. Readers change the "-shm" too.
/// The sidecars lie beside the file that a link leads to.
std::array<std::string, 3> stamped_paths(std::string_view database);

/// Whether there is no filter, or it names the database, a directory above it or one of its sidecars.
bool database_is_selected(const PathFilter& filter, std::string_view database);

/// Whether the file exists, links followed. Fails when that cannot be told.
Result<bool> is_present(std::string_view path);

/// Whether the file exists. One that does must lie inside the source's roots.
Result<bool> is_present_in_roots(const SourceDescriptor& source, const ProviderRoots& roots, std::string_view path);

/// The sidecars that exist. SQLite will open them, so each must lie inside the source's roots.
Result<std::vector<std::string>> rooted_sidecars(const SourceDescriptor& source, const ProviderRoots& roots,
                                                 std::string_view database);

/// An inventory record for each of the files that exists, stamped "{label}/{file stamp}".
/// Each must be a regular file inside the source's roots.
Result<Candidates> inventory_in_roots(const SourceDescriptor& source, const ProviderRoots& roots,
                                      std::string_view label, std::span<const std::string> files);

/// The latest first and then by session id, cut to `limit`, or to `MAX_DATABASE_SESSIONS` without one.
Candidates newest_candidates(Candidates candidates, std::optional<size_t> limit);

/// "{label}:{the native id in hexadecimal}", so that two databases never share a session id.
std::string encode_session_id(std::string_view label, std::string_view native_id);

/// The native id after the last colon of a session id.
Result<std::string> decode_session_id(const Label& label, std::string_view session_id);

}  // namespace zarvick::kit
