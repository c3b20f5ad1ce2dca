#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvick {

/// A running SHA-256. It can be copied, and asking for the digest does not end it.
class Sha256 {
 public:
  Sha256();
  Sha256& update(std::string_view bytes);
  /// The 32 bytes.
  std::string digest() const;
  /// 64 lower-case hexadecimal digits.
  std::string hex_digest() const;

 private:
  sha256_ctx state_;
};

std::string sha256_hex(std::string_view bytes);

/// The first 16 hexadecimal digits of the text's SHA-256, as history rows store it.
std::string prompt_hash(std::string_view text);

inline constexpr uint64_t FNV_OFFSET_BASIS = 0xcbf29ce484222325;
inline constexpr uint64_t FNV_PRIME = 0x100000001b3;

/// 64-bit FNV-1a, continuing from `hash`. Some stored stamps use another multiplier than the FNV prime.
constexpr uint64_t fnv1a(std::string_view bytes, uint64_t hash = FNV_OFFSET_BASIS, uint64_t multiplier = FNV_PRIME) {
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * multiplier;
  return hash;
}

/// Two lower-case hexadecimal digits for each byte.
std::string hex_encode(std::string_view bytes);
/// Accepts either case.
std::optional<std::string> hex_decode(std::string_view digits);

/// Standard Base64 with canonical padding and no white space.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zarvick
