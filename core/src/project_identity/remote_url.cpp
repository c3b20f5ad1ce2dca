/*
 * Reduces a git remote URL to a "host/path" key, so that different spellings of one remote compare
 * equal. The text is tried in the scp form and then as a URL; both yield views into the caller's
 * text, which are copied only when the key is built.
 */
#include "project_identity/remote_url.h"

#include <algorithm>

#include "base/text.h"

namespace zarvick {
namespace {

struct Remote {
  std::string_view host;
  std::string_view path;
};

bool is_scp_user(std::string_view user) { return !user.empty() && all_alphanumeric_or(user, "-_"); }

bool has_white_space(std::string_view text) {
  while (!text.empty()) {
    if (is_white_space(pop_char(text))) return true;
  }
  return false;
}

/// An IPv6 address stands in brackets and has colons of its own.
std::string_view host_without_port(std::string_view authority) {
  // "[::1]:22" gives "[::1]", and "host:22" gives "host". With no closing bracket the whole
  // authority is kept.
  if (!authority.starts_with('[')) return authority.substr(0, authority.find(':'));
  const size_t bracket = authority.find(']');
  return bracket == std::string_view::npos ? authority : authority.substr(0, bracket + 1);
}

/// "user@host:path"
std::optional<Remote> parse_scp_form(std::string_view url) {
  const auto user = split_once(url, "@");
  if (!user || !is_scp_user(user->first)) return std::nullopt;
  const std::string_view host = host_without_port(user->second);
  const TextView path = non_empty(strip_prefix(user->second.substr(host.size()), ":"));
  if (host.empty() || has_white_space(host) || !path) return std::nullopt;
  return Remote{host, path->substr(std::min(path->find_first_not_of('/'), path->size()))};
}

/// Credentials are often written unescaped, so a "/" before the first "@" and a further "@" both belong to them.
std::string_view without_credentials(std::string_view rest) {
  const size_t first = rest.find('@');
  if (first == std::string_view::npos) return rest;
  // For "me:a/b@c@host/x" the first "/" after the first "@" is the one before "x", and the last
  // "@" ahead of it ends the credentials, leaving "host/x". An "@" further along the path is not
  // reached.
  return rest.substr(rest.rfind('@', rest.find('/', first)) + 1);
}

/// "scheme://[credentials@]host[:port]/path"
std::optional<Remote> parse_url_form(std::string_view url) {
  const auto scheme = split_once(url, "://");
  if (!scheme || !is_url_scheme(scheme->first)) return std::nullopt;
  const auto authority = split_once(without_credentials(scheme->second), "/");
  if (!authority) return std::nullopt;
  return Remote{host_without_port(authority->first), authority->second};
}

// Slashes go first, so that "repo.git/" also loses its suffix.
std::string_view strip_git_suffix(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return strip_suffix(path, ".git").value_or(path);
}

}  // namespace

bool is_url_scheme(std::string_view scheme) {
  return !scheme.empty() && is_ascii_letter(scheme.front()) && all_alphanumeric_or(scheme, "+-.");
}

std::optional<std::string> git_remote_project_key(std::string_view url) {
  url = trim(url);
  if (url.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const auto remote = first_present(parse_scp_form(url), parse_url_form(url));
  if (!remote) return std::nullopt;
  const std::string_view path = strip_git_suffix(remote->path);
  if (remote->host.empty() || path.empty()) return std::nullopt;
  // Only the host ignores case: "git@HOST:Owner/Repo.git" becomes "host/Owner/Repo".
  return to_lower(remote->host).append("/").append(path);
}

}  // namespace zarvick
