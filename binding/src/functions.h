#pragma once

#include "frame/exports.h"

// The module's functions come in groups. Each group is one file, which ends in its entry of this list.

namespace zarvick::binding {

void add_store_functions(Exports& exports);
void add_sync_functions(Exports& exports);
void add_git_functions(Exports& exports);
void add_catalog_functions(Exports& exports);
void add_hydrate_functions(Exports& exports);
void add_source_functions(Exports& exports);
void add_history_functions(Exports& exports);
void add_session_page_functions(Exports& exports);
void add_usage_functions(Exports& exports);
void add_relationship_functions(Exports& exports);
void add_session_store_functions(Exports& exports);
void add_export_functions(Exports& exports);

}  // namespace zarvick::binding
