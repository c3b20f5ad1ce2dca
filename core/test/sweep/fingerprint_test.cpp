/*
 * Checks the digest that sums up an inventory of records or a file's identity, and the fingerprint
 * that names the parser generation of a set of sources. Digests are compared with one another and
 * by their readable start, which holds the number of records and the sum of their sizes.
 * Fingerprints are compared with a fixed hash for two made-up sources, and for the built-in ones
 * with a hash that the test works out itself from the expected text.
 */
#include "sweep/fingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

#include "providers/registry.h"
#include "source/sweep.h"
#include "source/table.h"

namespace zarvick {
namespace {

std::string digest_of(std::initializer_list<std::array<std::string_view, 3>> records) {
  InventoryDigest digest;
  for (const auto& [label, locator, stamp] : records) digest.fold_inventory_record(label, locator, stamp);
  return digest.text();
}

TEST(Fingerprint, DigestsAnInventory) {
  // The second number of the digest is 5 + 10 + 20 = 35: the -5 adds nothing, c has no size, and
  // in b:x:20 the size is what follows the last colon.
  const auto digest = digest_of({{"sweep", "/y", "a:+5|b:-5"}, {"a", "/x", "a:10|b:x:20|c"}});
  // Two records, whose stamps end in sizes 5 and -5, then 10, 20 and none.
  EXPECT_TRUE(digest.starts_with("2:35:")) << digest;
  // Nineteen digits are read whole; longer runs are read as numbers too, and one past the range as none.
  const auto long_sizes =
      digest_of({{"a", "/x", "1:9999999999999999999|2:00000000000000000042|3:18446744073709551616"}});
  // 9999999999999999999 + 42 gives the sum; the third size is 2^64, one more than fits, and adds
  // nothing.
  EXPECT_TRUE(long_sizes.starts_with("1:10000000000000000041:")) << long_sizes;
  // The same records folded in the other order give the same digest, so an inventory need not be
  // sorted first.
  EXPECT_EQ(digest, digest_of({{"a", "/x", "a:10|b:x:20|c"}, {"sweep", "/y", "a:+5|b:-5"}}));
  // Any byte of any field, and where one field ends and the next begins, change it; so do long fields.
  const std::string long_path(40, 'p');
  // Differs in the fortieth byte alone, so the tail of a long field has to count as well.
  const std::string other_long_path = long_path.substr(0, 39) + "q";
  for (const auto& other : {
           digest_of({{"sweep", "/y", "a:+5|b:-5"}, {"a", "/z", "a:10|b:x:20|c"}}),
           digest_of({{"sweep", "/y", "a:+5|b:-5"}, {"a/", "x", "a:10|b:x:20|c"}}),
           digest_of({{"sweep", "/y", "a:+5|b:-5"}, {"a", "/x", "a:10|b:y:20|c"}}),
           digest_of({{"sweep", "/y", "a:+5|b:-5"}, {"a", "", "/xa:10|b:x:20|c"}}),
       }) {
    EXPECT_NE(other, digest);
  }
  EXPECT_NE(digest_of({{"a", long_path, "s:1"}}), digest_of({{"a", other_long_path, "s:1"}}));
}

TEST(Fingerprint, DigestsAFileIdentity) {
  // Each status below differs from this one in a single field. A change time that moves while size
  // and modification time stay put must show, as when a file is rewritten and its modification
  // time set back.
  const FileStat status{.device = 3, .inode = 4, .size = 7, .mtime_ns = 1, .ctime_ns = 2};
  const auto identity = [](std::string_view path, const FileStat& status) {
    InventoryDigest digest;
    digest.fold_file_identity(path, status);
    return digest.text();
  };
  const std::string digest = identity("/a/b.jsonl", status);
  for (const auto& changed : {FileStat{.device = 3, .inode = 4, .size = 7, .mtime_ns = 1, .ctime_ns = 9},
                              FileStat{.device = 9, .inode = 4, .size = 7, .mtime_ns = 1, .ctime_ns = 2},
                              FileStat{.device = 3, .inode = 9, .size = 7, .mtime_ns = 1, .ctime_ns = 2}}) {
    EXPECT_NE(identity("/a/b.jsonl", changed), digest);
  }
  EXPECT_NE(identity("/a/c.jsonl", status), digest);
  // An identity is no record: it counts for nothing and ends in no size.
  EXPECT_TRUE(digest.starts_with("0:0:")) << digest;
}

// Generation stamps go in bare, while a version tag is preceded by the name of its source. The
// counters of a source come last, after the two that neither source here supplies.
TEST(Fingerprint, NamesTheGenerationOfEveryParser) {
  constexpr std::string_view STAMPS[] = {"full_v1"};
  constexpr std::string_view COUNTERS[] = {"full_replay=3"};
  const SweepHooks hooks{.generation_stamps = STAMPS, .generation_counters = COUNTERS};
  const SourceDescriptor full{.source = "full", .sweep = &hooks};
  const SourceDescriptor plugin{.source = "plugin", .version_tag = "p_v2"};
  const SourceDescriptor* sources[] = {&full, &plugin};
  // The hash of "full_v1|plugin:p_v2|tool_result_fidelity=1|raw_message_facts=5|full_replay=3".
  EXPECT_EQ(ingest_generation_fingerprint(sources), "gfc6ab6d164c97ebe");
}

uint64_t folded(uint64_t hash, std::string_view bytes) {
  // The byte is taken as unsigned so that values above 127 do not spread into the high bits, and
  // the product wraps at 64 bits. The result can be passed back in as the start for more bytes.
  for (const unsigned char byte : bytes) hash = (hash ^ byte) * 0x1000000001b3;
  return hash;
}

TEST(Fingerprint, NamesTheGenerationOfTheBuiltinSources) {
  std::string text =
      "claude_record_attribution_1|claude_delegation_capture_v1|claude_trailing_hold_v1|claude_standalone_records_v1|"
      "codex_rollouts_v7|codex_state_markers_v2|codex_image_capture_v1|grok_events_v4|opencode_normalizer_v2";
  for (const std::string_view plugin :
       {"pi", "hermes", "omp", "antigravity", "copilot", "qwen-code", "kimi", "cline", "codebuddy", "cortex",
        "deepagents", "goose", "junie", "kilo", "mistral-vibe", "qoder", "vtcode", "grok-bot", "openclaw"}) {
    // Tags are looked up, so a new tag for a plugin needs no change here; a plugin added, removed
    // or moved does, as names and order are part of the hash.
    text += fmt::format("|{}:{}", plugin, find_source_descriptor(builtin_sources(), plugin)->version_tag);
  }
  text += "|tool_result_fidelity=1|raw_message_facts=5|codex_fork_replay=3|codex_metadata_backfill=1";
  // The bare multiplication equals folding in a zero byte, which keeps the 18 apart from the text
  // after it.
  const uint64_t hash = folded(folded(0x7e3996ce76cf10c, "18") * 0x1000000001b3, text);
  // Padded to sixteen digits, so a hash with leading zeros keeps its width.
  EXPECT_EQ(ingest_generation_fingerprint(builtin_sources()), fmt::format("g{:016x}", hash));
}

}  // namespace
}  // namespace zarvick
