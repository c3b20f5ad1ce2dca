/*
 * Loads the schema's names, types and statements into memory and answers lookups from there, and
 * replaces an index whose stored statement differs from the wanted one. A `SchemaObjects` is a
 * snapshot: objects created or dropped after `read` do not show in it.
 */
#include "store/schema/objects.h"

#include <algorithm>

namespace zarvick {

Result<SchemaObjects> SchemaObjects::read(sql::Connection& store) {
  SchemaObjects schema;
  auto rows = TRY(store.query("SELECT name, type, sql FROM sqlite_master"));
  // Copies the value, because SQLite keeps a column's text only until the next row is fetched.
  const auto text = [&](int column) { return std::string(rows.column(column).bytes); };
  while (TRY(rows.next())) schema.objects_.emplace(text(0), Object{.type = text(1), .definition = text(2)});
  return schema;
}

bool SchemaObjects::has_all(std::initializer_list<std::string_view> names) const {
  return std::ranges::all_of(names, [&](std::string_view name) { return has(name); });
}

bool SchemaObjects::has_all(ObjectType type, std::initializer_list<std::string_view> names) const {
  return std::ranges::all_of(names, [&](std::string_view name) { return has(type, name); });
}

// The view points into this object and must not outlive it.
std::string_view SchemaObjects::definition(ObjectType type, std::string_view name) const {
  const Object* object = find(type, name);
  return object ? object->definition : std::string_view();
}

const SchemaObjects::Object* SchemaObjects::find(ObjectType type, std::string_view name) const {
  // One name can stand for several objects, so the walk goes on until the type fits too.
  for (auto [entry, end] = objects_.equal_range(name); entry != end; ++entry) {
    if (entry->second.type == name_of(type)) return &entry->second;
  }
  return nullptr;
}

Result<void> drop_object(sql::Connection& store, ObjectType type, std::string_view name) {
  return store.execute_script(fmt::format("DROP {} IF EXISTS {}", name_of(type), name));
}

std::string index_definition(std::string_view name, std::string_view on, std::string_view where) {
  std::string definition = fmt::format("CREATE INDEX {} ON {}", name, on);
  if (!where.empty()) definition.append(" WHERE ").append(where);
  return definition;
}

Result<void> create_index_as(sql::Connection& store, std::string_view name, std::string_view definition) {
  const auto stored =
      TRY(store.find<std::string>("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", name));
  // Compares the whole text: a stored "... ON sessions(source, raw_path)" differs from "... ON
  // sessions(source, raw_path, session_id)" and is replaced, while an equal one is spared the
  // rebuild. A missing index equals no definition and falls through to the creation.
  if (stored == definition) return {};
  if (stored) TRY(drop_object(store, ObjectType::Index, name));
  return store.execute_script(definition);
}

}  // namespace zarvick
