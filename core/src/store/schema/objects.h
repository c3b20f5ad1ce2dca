#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/connection.h"

namespace zarvick {

enum class ObjectType { Table, Index, View, Trigger };
ENUM_NAMES(ObjectType, "table", "index", "view", "trigger")

/// The objects of a database's schema at one moment. Every open tests some two hundred names, and `sqlite_master`
/// has no index, so it is read once.
class SchemaObjects {
 public:
  static Result<SchemaObjects> read(sql::Connection& store);

  /// Whatever its type.
  bool has(std::string_view name) const { return objects_.contains(name); }
  bool has_all(std::initializer_list<std::string_view> names) const;
  bool has(ObjectType type, std::string_view name) const { return find(type, name) != nullptr; }
  bool has_all(ObjectType type, std::initializer_list<std::string_view> names) const;

  /// The statement that created the object; empty when there is none.
  std::string_view definition(ObjectType type, std::string_view name) const;

 private:
  struct Object {
    std::string type;
    std::string definition;
  };

  const Object* find(ObjectType type, std::string_view name) const;

  std::multimap<std::string, Object, std::less<>> objects_;  // A trigger may be named like a table.
};

/// `name` is a fixed identifier. An object that is not there is no error.
Result<void> drop_object(sql::Connection& store, ObjectType type, std::string_view name);

/// The statement that SQLite keeps for the index made by "CREATE INDEX [IF NOT EXISTS] {name} ON {on}", with
/// " WHERE {where}" when that is not empty.
std::string index_definition(std::string_view name, std::string_view on, std::string_view where = {});

/// Creates the index of `definition` (as `index_definition` gives it) under `name`, replacing an index of that name
/// that another definition holds.
Result<void> create_index_as(sql::Connection& store, std::string_view name, std::string_view definition);

}  // namespace zarvick
