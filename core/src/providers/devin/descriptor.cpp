/*
 * Gathers the Devin connector, sweep hooks, catalog hooks and hydrator into the one descriptor by
 * which this source is known.
 */
#include "providers/devin/descriptor.h"

#include "ingest/catalog_owner.h"
#include "providers/devin/connector.h"
#include "providers/devin/hydrate.h"
#include "providers/devin/sweep.h"

namespace zarvick::devin {

constexpr CatalogHooks CATALOG_HOOKS{.stored_file_yields = stored_file_is_database};

// `constinit` rules out dynamic initialisation, so other static initialisers can already read
// this.
constinit const SourceDescriptor DESCRIPTOR{
    .source = SOURCE,
    .second_pair = {2, 1},
    .connector = make_connector<Connector>,
    .sweep = &SWEEP_HOOKS,
    .catalog = &CATALOG_HOOKS,
    .hydrate = make_hydrate_adapter<Hydrator>,
};

}  // namespace zarvick::devin
