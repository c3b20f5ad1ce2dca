/*
 * Hashes bytes with SHA-256 and converts between raw bytes and their hex or Base64 text, on top of
 * Nettle. Raw bytes travel in `std::string`, so a digest may hold NULs. The one-shot hashes feed a
 * `Sha256` and hex-encode its digest, while the decoders answer nullopt for malformed text.
 */
#include "base/hash.h"

#include <nettle/base64.h>

#include "base/number.h"
#include "base/text.h"

namespace zarvick {
namespace {

uint8_t* bytes_of(std::string& text) { return reinterpret_cast<uint8_t*>(text.data()); }

}  // namespace

Sha256::Sha256() { sha256_init(&state_); }

Sha256& Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) sha256_update(&state_, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return *this;
}

std::string Sha256::digest() const {
  // Nettle resets the context it takes a digest from, so a copy is finished and `state_` can still
  // take further updates.
  sha256_ctx finished = state_;
  std::string digest(SHA256_DIGEST_SIZE, '\0');
  sha256_digest(&finished, digest.size(), bytes_of(digest));
  return digest;
}

std::string Sha256::hex_digest() const { return hex_encode(digest()); }

std::string sha256_hex(std::string_view bytes) { return Sha256().update(bytes).hex_digest(); }

// Keeps the first 16 hex digits, which are 64 bits of the hash.
std::string prompt_hash(std::string_view text) { return sha256_hex(text).substr(0, 16); }

std::string hex_encode(std::string_view bytes) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string digits;
  digits.reserve(bytes.size() * 2);
  // Unsigned, since a negative `char` would shift to an index outside the table.
  for (const unsigned char byte : bytes) {
    digits += DIGITS[byte >> 4];
    digits += DIGITS[byte & 0xf];
  }
  return digits;
}

std::optional<std::string> hex_decode(std::string_view digits) {
  if (digits.size() % 2 != 0 || !all_bytes(digits, is_ascii_hex_digit)) return std::nullopt;
  std::string bytes;
  for (; !digits.empty(); digits.remove_prefix(2)) {
    bytes += static_cast<char>(parse_integer<uint8_t>(digits.substr(0, 2), 16).value_or(0));
  }
  return bytes;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Nettle passes over white space, which canonical Base64 does not hold.
  if (text.size() % 4 != 0 || !all_bytes(text, [](char c) { return c > ' '; })) return std::nullopt;
  base64_decode_ctx decoder;
  base64_decode_init(&decoder);
  // An upper bound until the update stores the real count: "TQ==" reserves 3 bytes and decodes to
  // 1.
  size_t length = BASE64_DECODE_LENGTH(text.size());
  std::string bytes(length, '\0');
  if (!base64_decode_update(&decoder, &length, bytes_of(bytes), text.size(), text.data())) return std::nullopt;
  if (!base64_decode_final(&decoder)) return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace zarvick
