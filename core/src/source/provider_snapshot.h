#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace zarvick {

/// One session as it was captured from an assistant's own store.
struct ProviderSnapshot {
  /// "sha256:" and the digest of the payload's compact JSON text.
  std::string fingerprint;
  /// The files that it was read from.
  std::vector<std::string> files;
  json::Value payload;
  uint64_t bytes = 0;
  uint64_t records = 0;
};

/// The snapshot of `payload`, fingerprinted.
ProviderSnapshot sha256_json_fingerprint(json::Value payload, uint64_t bytes, uint64_t records,
                                         std::vector<std::string> files);

}  // namespace zarvick
