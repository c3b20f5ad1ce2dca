#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"
#include "providers/kit/label.h"
#include "providers/mistral_vibe/descriptor.h"
#include "source/roots.h"

// A session is a directory of Vibe's unified store:
//
//     CURRENT                      names the generation in force, and the last record that its snapshot includes
//     generations/{16 digits}/     manifest.json, and the three documents that it names by digest; never changed
//     chunks/{digest}.json         arrays that those documents keep apart
//     journal/{sequence}.jsonl     the records written since the snapshot

namespace zarvick::mistral_vibe {

inline constexpr kit::Label LABEL{SOURCE, "Vibe", "VIBE"};

inline constexpr std::string_view POINTER_NAME = "CURRENT";
inline constexpr uint64_t MAX_POINTER_BYTES = 16 << 10;
inline constexpr uint64_t MAX_FILE_BYTES = 64 << 20;
/// Digests are SHA-256 in lower-case hexadecimal.
inline constexpr size_t DIGEST_DIGITS = 64;

/// Fails with "VIBE_{problem}" unless the condition holds.
Result<void> require(bool holds, std::string_view problem);

/// The member's string, which must not be empty.
Result<std::string_view> required_text(const json::Value& document, std::string_view key);

/// A file inside the roots, unless it is longer than `limit`.
Result<std::string> read_bounded_file(const ProviderRoots& roots, std::string_view path, uint64_t limit);

/// Fails unless the pointer names the one version of the store that is known here.
Result<void> check_store_format(const json::Value& pointer);

/// The number of the first record after the pointer's snapshot.
std::optional<uint64_t> next_sequence(const json::Value& pointer);
/// The journal segment that begins with this record, relative to the session's directory.
std::string segment_path(uint64_t first_sequence);

/// The entries of a snapshot's history; null unless they are an array.
json::Array* history_entries(json::Value& snapshot);

}  // namespace zarvick::mistral_vibe
