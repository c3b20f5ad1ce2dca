#pragma once

#include <string_view>

#include "base/error.h"
#include "source/provider_snapshot.h"
#include "source/roots.h"

namespace zarvick::mistral_vibe {

/// The session whose CURRENT is at this path, with every link between its files verified and its journal replayed.
/// When Vibe writes to it meanwhile, it is read once more. The payload has the session's "sid" and "native" id, its
/// snapshot as "state", its "runtime" state and the "journal_count"; it is never "partial".
Result<ProviderSnapshot> read_store(const ProviderRoots& roots, std::string_view pointer_path);

}  // namespace zarvick::mistral_vibe
