#pragma once

#include <string>

#include "base/file.h"
#include "base/path.h"
#include "store/open.h"
#include "support/result.h"

namespace zarvick {

/// A new store in a directory of its own.
struct TemporaryStore {
  TemporaryDirectory directory = must(TemporaryDirectory::create());
  std::string path = join_path(directory.path(), "store.db");
  sql::Connection store = must(open_store(path));

  int64_t number(std::string_view query) { return must(store.one<int64_t>(query)); }
  void run(std::string_view script) { must(store.execute_script(script)); }
};

}  // namespace zarvick
