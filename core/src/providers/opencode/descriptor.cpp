/*
 * Ties the connector, sweep, catalog and hydration hooks of this provider into one descriptor.
 * constinit makes the compiler reject an initializer that needs code at start-up, so other
 * translation units can read it during their own static initialization.
 */
#include "providers/opencode/descriptor.h"

#include "ingest/catalog_owner.h"
#include "providers/opencode/connector.h"
#include "providers/opencode/hydrate.h"
#include "providers/opencode/sweep.h"

namespace zarvick::opencode {

constexpr CatalogHooks CATALOG_HOOKS{.stored_file_yields = stored_file_is_database};

constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .relationships = {.stable_child_identity = StableChildIdentity::Always,
                      .records_spawn_time = true,
                      .records_evidence_locator = true},
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .catalog = &CATALOG_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
};

}  // namespace zarvick::opencode
