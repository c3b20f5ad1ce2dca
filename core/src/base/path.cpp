#include "base/path.h"

#include <cstring>

#include "base/file.h"
#include "base/text.h"

namespace zarvick {
namespace {

constexpr std::string_view ROOT = "/";

/// Takes the first component off a path, with the separators and "." components that follow it.
std::string_view pop_component(std::string_view& path) {
  const std::string_view component = path.substr(0, is_absolute_path(path) ? 1 : path.find('/'));
  path.remove_prefix(component.size());
  while (path.starts_with('/') || path.starts_with("./") || path == ".") path.remove_prefix(1);
  return component;
}

/// Where the name after the last separator starts: 0 without one. By `memrchr`, since every file of every walk asks
/// for its name, and a character loop costs several instructions for each byte of it.
size_t name_start(std::string_view path) {
  const void* separator = path.empty() ? nullptr : memrchr(path.data(), '/', path.size());
  return separator ? static_cast<size_t>(static_cast<const char*>(separator) - path.data()) + 1 : 0;
}

/// The path without the separators and "." components at its end.
std::string_view trim_path_end(std::string_view path) {
  while (path.size() > 1 && (path.ends_with('/') || path.ends_with("/."))) path.remove_suffix(1);
  return path;
}

/// The root sorts before ".", that before "..", and that before every name.
int component_rank(std::string_view component) {
  return component == ROOT ? 0 : component == "." ? 1 : component == ".." ? 2 : 3;
}

/// The file name's stem and extension, when it has both.
auto split_extension(std::string_view path) {
  const auto parts = rsplit_once(file_name(path).value_or(""), ".");
  return parts && !parts->first.empty() ? parts : std::nullopt;
}

}  // namespace

std::string join_path(std::string_view base, std::string_view part) {
  if (base.empty() || is_absolute_path(part)) return std::string(part);
  std::string path;
  path.reserve(base.size() + 1 + part.size());
  path += base;
  if (!base.ends_with('/')) path += '/';
  path += part;
  return path;
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) components.push_back(pop_component(path));
  return components;
}

TextView parent_path(std::string_view path) {
  path = trim_path_end(path);
  if (path.empty() || path == ROOT) return std::nullopt;
  return trim_path_end(path.substr(0, name_start(path)));
}

TextView ancestor_path(std::string_view path, int levels) {
  TextView ancestor = path;
  for (; ancestor && levels > 0; --levels) ancestor = parent_path(*ancestor);
  return ancestor;
}

TextView file_name(std::string_view path) {
  path = trim_path_end(path);
  const std::string_view name = path.substr(name_start(path));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

TextView file_stem(std::string_view path) {
  const auto parts = split_extension(path);
  return parts ? parts->first : file_name(path);
}

TextView file_extension(std::string_view path) {
  const auto parts = split_extension(path);
  return parts ? TextView(parts->second) : std::nullopt;
}

std::string with_extension(std::string_view path, std::string_view extension) {
  const auto stem = file_stem(path);
  if (!stem) return std::string(path);
  std::string changed(path.data(), stem->data() + stem->size());
  if (!extension.empty()) changed.append(".").append(extension);
  return changed;
}

int compare_paths(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const std::string_view left = pop_component(a);
    const std::string_view right = pop_component(b);
    if (left == right) continue;
    const int by_rank = component_rank(left) - component_rank(right);
    return by_rank != 0 ? by_rank : left.compare(right);
  }
  return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
}

TextView strip_path_prefix(std::string_view path, std::string_view prefix) {
  while (!prefix.empty()) {
    if (pop_component(path) != pop_component(prefix)) return std::nullopt;
  }
  return trim_path_end(path);
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

std::string absolute_normalized_path(std::string_view path) {
  std::string normalized = is_absolute_path(path) ? "" : current_directory().value_or("");
  for (const std::string_view component : path_components(path)) {
    if (component == "..") {
      normalized.resize(parent_path(normalized).value_or(normalized).size());
    } else if (component != ".") {
      normalized = join_path(normalized, component);
    }
  }
  return normalized;
}

}  // namespace zarvick
