/*
 * Translates between file names and the keys they encode. `decode_blob_name` recognises a replica
 * by its key, takes the account and the conversation id from it, and encodes the key of the
 * account's roster to find the file beside it.
 */
#include "providers/grok_bot/keys.h"

#include <cstdint>

#include "base/path.h"
#include "base/text.h"

namespace zarvick::grok_bot {
namespace {

constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::string_view ACCOUNT_PREFIX = "sand.client.slice.account.";

std::string base32_encode(std::string_view bytes) {
  std::string digits;
  uint32_t bits = 0;
  int pending = 0;
  for (const char byte : bytes) {
    bits = bits << 8 | static_cast<unsigned char>(byte);
    // At most 4 bits wait from the byte before, so the older ones that remain in `bits` are masked
    // off or shifted out. The byte "f" (01100110) gives 01100, "m", and leaves 110, which is
    // padded to 11000, "y".
    for (pending += 8; pending >= 5; pending -= 5) digits += ALPHABET[bits >> (pending - 5) & 31];
  }
  if (pending > 0) digits += ALPHABET[bits << (5 - pending) & 31];
  return digits;
}

/// Accepts only what `base32_encode` writes, so that no two names share a key.
std::optional<std::string> base32_decode(std::string_view digits) {
  std::string bytes;
  uint32_t bits = 0;
  int pending = 0;
  for (const char digit : digits) {
    const size_t value = ALPHABET.find(digit);
    if (value == std::string_view::npos) return std::nullopt;
    bits = bits << 5 | static_cast<uint32_t>(value);
    pending += 5;
    if (pending < 8) continue;
    pending -= 8;
    bytes += static_cast<char>(bits >> pending);
    bits &= (1U << pending) - 1;
  }
  // Five or more bits left over mean a digit too many, and leftover bits that are not zero were
  // not written as padding. So "my" decodes to "f", but "mz" is refused.
  if (pending > 4 || bits != 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<Replica> decode_blob_name(std::string_view path) {
  const auto key = strip_suffix(file_name(path).value_or(""), ".blob").and_then(base32_decode);
  if (!key || !is_valid_utf8(*key)) return std::nullopt;
  const auto names = split_once(strip_prefix(*key, ACCOUNT_PREFIX).value_or(""), ".transcript.replicas.");
  if (!names) return std::nullopt;
  const auto [account, id] = *names;
  // The id is the last part of the key, so a dot in it means a key of another shape.
  if (account.empty() || id.empty() || id.contains('.') || has_control(id)) return std::nullopt;
  const auto roster_key = std::string(ACCOUNT_PREFIX).append(account).append(".roster.last-roster");
  return Replica{std::string(id), join_path(parent_path(path).value_or(""), base32_encode(roster_key) + ".blob")};
}

}  // namespace zarvick::grok_bot
