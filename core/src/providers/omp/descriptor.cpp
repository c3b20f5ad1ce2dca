#include "providers/omp/descriptor.h"

#include "providers/kit/pi_family/plugin.h"
#include "providers/kit/pi_family/usage.h"
#include "providers/omp/format.h"
#include "providers/omp/roots.h"

namespace zarvick::omp {
namespace {

constexpr kit::FileTraits TRAITS{
    .label = LABEL,
    .version_tag = "omp_v3_3",
    .stamps_section = "omp_file_stamps",
    .retires = kit::RetireWhen::AllSettled,
    .sweeps_changed_files = true,
    .commit = {.withdraws_same_path = true, .clears_title = true},
    .partial = {.code = "OMP_PARTIAL_TAIL", .message = kit::PARTIAL_TAIL_MESSAGE},
    .identity_changed = "SESSION_SOURCE_MISMATCH: OMP native identity changed",
};

class Plugin final : public kit::pi_family::SessionFilePlugin {
 public:
  explicit Plugin(const kit::FileTraits& traits) : SessionFilePlugin(traits, DIALECT) {}

 private:
  Result<json::Array> parse(std::string_view bytes, size_t max_records) const override {
    return parse_session_file(bytes, max_records);
  }
};

}  // namespace

constinit const SourceDescriptor DESCRIPTOR =
    kit::describe<Plugin, TRAITS>({.environment_roots = default_roots, .usage = &kit::pi_family::USAGE});

}  // namespace zarvick::omp
