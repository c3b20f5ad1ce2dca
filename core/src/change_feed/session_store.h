#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error_code.h"
#include "store/read_pool.h"

namespace zarvick {

/// A store that has been found usable. The handle holds no transaction, and only its pool holds connections.
struct SessionStore {
  enum class Mode { ReadOnly, Writable };

  std::string path;
  Mode mode;
  std::shared_ptr<ReadPool> readers;
};

/// Writable, it creates or migrates the store. Read-only, it refuses an older one with DATABASE_STALE_SCHEMA.
CodedResult<SessionStore> open_store_for_session_call(std::string_view path, SessionStore::Mode mode);

/// What a reader says of a store that it would have to migrate; `schema` names the part that is behind.
std::string stale_store_message(std::string_view path, std::string_view schema);

}  // namespace zarvick
