// getSessionTree, getSessionChildrenPage and getSessionRelationships.

#include "base/text.h"
#include "checks.h"
#include "functions.h"
#include "providers/registry.h"
#include "relationship_graph/edges.h"
#include "relationship_graph/report.h"
#include "relationship_graph/tree.h"
#include "store/schema/currency.h"
#include "store_access.h"

namespace zarvick::binding {

template <>
inline constexpr ObjectForm OBJECT_FORM<RelationshipEdge> = {.nullable = "child_session_id"};

namespace {

constexpr int64_t DEFAULT_CHILDREN_LIMIT = 100;

using KindNames = std::optional<std::vector<std::string>>;

struct RelationshipOptions : SessionIdentity {
  std::optional<std::string> db_path;

  RECORD_FIELDS(source, session_id, db_path)
};

struct SessionTreeOptions : RelationshipOptions {
  std::optional<int64_t> max_depth;
  std::optional<int64_t> max_nodes;
  KindNames relationship_kinds;

  RECORD_FIELDS(source, session_id, db_path, max_depth, max_nodes, relationship_kinds)
};

struct SessionChildrenPageOptions : RelationshipOptions {
  std::optional<int64_t> limit;
  std::optional<RelationshipCursor> after;
  KindNames relationship_kinds;

  RECORD_FIELDS(source, session_id, db_path, limit, after, relationship_kinds)
};

struct ChildrenPage {
  std::vector<RelationshipEdge> children;
  std::optional<RelationshipCursor> next_cursor;

  RECORD_FIELDS(children, next_cursor)
};

/// To a caller, an empty list is no filter.
CodedResult<RelationshipKinds> parse_relationship_kinds(const KindNames& names) {
  if (!names || names->empty()) return std::nullopt;
  std::vector<Relationship> kinds;
  for (const std::string& name : *names) {
    const auto kind = parse_name<Relationship>(name);
    if (!kind) {
      return invalid_argument("relationshipKinds must name only {}, got '{}'", join(enum_names(Relationship()), ", "),
                              name);
    }
    if (!contains(kinds, *kind)) kinds.push_back(*kind);
  }
  return kinds;
}

CodedResult<SessionTree> get_session_tree(const SessionTreeOptions& options) {
  const SessionKey root = options;
  TRY(require_session_id(root));
  TreeOptions tree;
  tree.max_depth = TRY(check_bound("maxDepth", options.max_depth.value_or(tree.max_depth), MAX_TREE_DEPTH));
  tree.max_nodes = TRY(check_bound("maxNodes", options.max_nodes.value_or(tree.max_nodes), MAX_TREE_NODES));
  tree.kinds = TRY(parse_relationship_kinds(options.relationship_kinds));
  const auto walk = [&](sql::Connection& store) { return session_tree(store, builtin_sources(), root, tree); };
  return read_store(options.db_path, relationship_reader_schema_current, walk,
                    lone_session_tree(builtin_sources(), root));
}

CodedResult<ChildrenPage> get_session_children_page(const SessionChildrenPageOptions& options) {
  const SessionKey parent = options;
  TRY(require_session_id(parent));
  const int64_t limit = TRY(check_page_limit(options.limit, DEFAULT_CHILDREN_LIMIT));
  const RelationshipKinds kinds = TRY(parse_relationship_kinds(options.relationship_kinds));
  auto page = TRY(read_store(options.db_path, relationship_reader_schema_current, [&](sql::Connection& store) {
    return session_children_page(store, parent, limit, options.after, kinds);
  }));
  return ChildrenPage{std::move(page.rows), std::move(page.next_cursor)};
}

CodedResult<SessionRelationships> get_session_relationships(const RelationshipOptions& options) {
  const SessionKey session = options;
  TRY(require_session_id(session));
  const auto report = [&](sql::Connection& store) {
    return session_relationships_report(store, builtin_sources(), session);
  };
  return read_store(options.db_path, relationship_reader_schema_current, report,
                    empty_relationships_report(builtin_sources(), session));
}

}  // namespace

void add_relationship_functions(Exports& exports) {
  exports.add_async("getSessionTree", get_session_tree);
  exports.add_async("getSessionChildrenPage", get_session_children_page);
  exports.add_async("getSessionRelationships", get_session_relationships);
}

}  // namespace zarvick::binding
