#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "source/roots.h"
#include "transcript/locator.h"

// A conversation is the metadata document {id}.json and, in newer versions, the sidecar {id}.history.jsonl beside it.
// `path` is always the document's.

namespace zarvick::cortex {

/// "conversations" in `CORTEX_HOME`, else "cortex/conversations" in `SNOWFLAKE_HOME`, else in ~/.snowflake.
PluginRoots default_roots(const Home& home);

Result<std::string_view> filename_session_id(std::string_view path);
Result<std::string> sidecar_name(std::string_view path);

/// "{the document's stamp}|{the sidecar's, or absent}", and the later of their times.
Result<ObservedFileStamp> conversation_stamp(std::string_view path);

/// The document's bytes, of which there may be 8 MiB.
Result<std::string> read_metadata(const ProviderRoots& roots, std::string_view path);

/// Whether both files are proven gone.
Result<bool> conversation_is_gone(const ProviderRoots& roots, std::string_view path);

}  // namespace zarvick::cortex
