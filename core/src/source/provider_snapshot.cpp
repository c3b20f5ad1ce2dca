/*
 * Bundles a captured payload with its files and counts under a fingerprint of the payload alone.
 */
#include "source/provider_snapshot.h"

#include "json/write.h"

namespace zarvick {

ProviderSnapshot sha256_json_fingerprint(json::Value payload, uint64_t bytes, uint64_t records,
                                         std::vector<std::string> files) {
  // Braced initialisers run in order, so the payload is hashed before it is moved from.
  return {.fingerprint = json::fingerprint(payload),
          .files = std::move(files),
          .payload = std::move(payload),
          .bytes = bytes,
          .records = records};
}

}  // namespace zarvick
