/*
 * Describes Pi sessions as a source by fitting the shared Pi family plugin with Pi's own traits
 * and dialect. The family code does the parsing; what is added here is the choice of title and a
 * check that comes before the parsing.
 */
#include "providers/pi/descriptor.h"

#include "providers/kit/pi_family/plugin.h"
#include "providers/kit/pi_family/usage.h"
#include "providers/pi/roots.h"

namespace zarvick::pi {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = {SOURCE, "Pi", "PI"},
    .version_tag = "pi_v3_4",
    .stamps_section = "pi_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .sweeps_changed_files = true,
    .partial = {.code = "PI_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: Pi native identity changed",
};

TextView session_title(kit::Records records) {
  // The last such record decides alone: if it has no name there is no title, even when an earlier
  // one had a name.
  return kit::last_record_with(records, "type", "session_info")["name"].string();
}

constexpr kit::pi_family::Dialect DIALECT{.fields = {TRAITS.label}, .title = session_title};

class Plugin final : public kit::pi_family::SessionFilePlugin {
 public:
  explicit Plugin(const kit::FileTraits& traits) : SessionFilePlugin(traits, DIALECT) {}

 private:
  Result<json::Array> parse(std::string_view bytes, size_t max_records) const override {
    // This must come first, so that bytes without a terminated line fail under Pi's label instead
    // of reaching the family's parser.
    TRY(kit::require_terminated_line(label(), bytes));
    return kit::pi_family::parse_session_records(DIALECT, bytes, max_records);
  }
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &kit::pi_family::USAGE});

}  // namespace zarvick::pi
