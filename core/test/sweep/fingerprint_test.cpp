#include "sweep/fingerprint.h"

#include <gtest/gtest.h>

#include "source/sweep.h"

namespace zarvick {
namespace {

TEST(Fingerprint, DigestsAnInventory) {
  InventoryDigest digest;
  digest.fold_inventory_record("sweep", "/y", "a:+5|b:-5");
  digest.fold_inventory_record("a", "/x", "a:10|b:x:20|c");
  EXPECT_EQ(digest.text(), "2:35:1ed7f144637c57c2");
}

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

}  // namespace
}  // namespace zarvick
