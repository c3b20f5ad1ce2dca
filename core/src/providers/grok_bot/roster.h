#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/path.h"
#include "json/value.h"
#include "providers/grok_bot/keys.h"
#include "providers/kit/scoped_cache.h"
#include "source/connector.h"

// A roster only adds titles, so one that is missing, too large or damaged is never an error.

namespace zarvick::grok_bot {

/// The roster's bytes, if it can be read.
std::optional<std::string> read_roster(const ProviderRoots& roots, std::string_view path);

/// The first row with this id, or the absent value.
const json::Value& roster_row(const json::Value& roster, std::string_view session_id);

/// The titles for catalog reads. Each roster is read once in a scope.
class RosterTitles {
 public:
  /// As `entry_title` answers.
  std::optional<std::string> title_of(const ProviderContext& context, const Replica& replica);
  std::unique_ptr<Guard> begin_scope() { return rosters_.begin_scope(); }

 private:
  using TitlesById = std::map<std::string, std::optional<std::string>>;

  static TitlesById load(const ProviderContext& context, std::string_view path);

  kit::ScopedCache<std::map<std::string, TitlesById, PathLess>> rosters_;
};

}  // namespace zarvick::grok_bot
