#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <cstring>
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

/// One word more of `mix_bytes`.
constexpr uint64_t mix_word(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15;
  return hash ^ (hash >> 31);
}

/// Mixes the bytes into the hash eight at a time, the last few padded with zeros: for a hash that is only ever compared
/// within one build on one machine, never stored, and taken of many paths.
inline uint64_t mix_bytes(uint64_t hash, std::string_view bytes) {
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= bytes.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    hash = mix_word(hash, word);
  }
  uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  return mix_word(hash, tail);
}

/// Two lower-case hexadecimal digits for each byte.
std::string hex_encode(std::string_view bytes);
/// Accepts either case.
std::optional<std::string> hex_decode(std::string_view digits);

/// Standard Base64 with canonical padding and no white space.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zarvick
