/*
 * Reduces a pull request URL to a short id, or refuses it. The text is normalized first, then cut
 * into scheme, authority and path, and each part is checked in that order, which decides the error
 * reported when several are wrong. A query or fragment is refused, even an empty one. The path
 * must resolve to exactly four segments.
 */
#include "git_sdk/pr_url.h"

#include <algorithm>
#include <vector>

#include "base/number.h"
#include "base/percent.h"
#include "base/text.h"
#include "project_identity/remote_url.h"

namespace zarvick {
namespace {

constexpr uint16_t HTTPS_PORT = 443;

Failure not_a_pull_request() { return fail("prUrl must be https://github.com/OWNER/REPO/pull/NUMBER"); }

/// The standard ignores controls and blanks around a URL and tabs and line breaks inside it, and reads "\" as "/".
std::string normalize_characters(std::string_view url) {
  // The parameter is unsigned because a signed char would make bytes above 127 negative, and so
  // padding.
  const auto is_padding = [](unsigned char c) { return c <= ' '; };
  while (!url.empty() && is_padding(url.front())) url.remove_prefix(1);
  while (!url.empty() && is_padding(url.back())) url.remove_suffix(1);
  std::string normalized = replace_all(url, "\\", "/");
  std::erase_if(normalized, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return normalized;
}

Result<void> check_authority(std::string_view authority) {
  const auto [credentials, address] = rsplit_once(authority, "@").value_or(std::pair("", authority));
  const auto [host, port_text] = split_once(address, ":").value_or(std::pair(address, ""));
  if (host.empty()) return fail("empty host");
  // An IPv6 literal was cut at its first colon above, but its bracket still leads the host, so
  // this catches it before the port is judged.
  if (host.starts_with('[')) return not_a_pull_request();
  const auto port = port_text.empty() ? HTTPS_PORT : parse_integer<uint16_t>(port_text);
  if (!port || !all_bytes(port_text, is_ascii_digit)) return fail("invalid port number");

  const bool is_github = equals_ignoring_ascii_case(percent_decode(host), "github.com");
  if (!is_github || port != HTTPS_PORT || !is_one_of(credentials, {"", ":"})) return not_a_pull_request();
  return {};
}

/// With "." and ".." resolved, and without leading empty segments.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  bool ends_in_dots = false;
  for (const std::string_view segment : split(path, "/")) {
    // Decoding serves only to spot dots written as "%2e"; the segment is stored undecoded. For
    // "/a/b/../c", "b" is pushed and popped again, leaving "a" and "c". The views point into
    // `path`, which must outlive them.
    const std::string decoded = percent_decode(segment);
    ends_in_dots = decoded == "." || decoded == "..";
    if (decoded == ".." && !segments.empty()) segments.pop_back();
    if (!ends_in_dots && !(segments.empty() && segment.empty())) segments.push_back(segment);
  }
  // A final "." or ".." stands for a directory, as a trailing slash does. "/o/r/pull/7/." thus has
  // five segments and is refused by the caller.
  if (ends_in_dots) segments.emplace_back();
  return segments;
}

bool is_repository_name(std::string_view name) { return !name.empty() && all_alphanumeric_or(name, "-._"); }

// Refuses "0", "007" and numbers too large for 64 bits, so a pull request has one spelling in the
// id.
bool is_pull_number(std::string_view number) {
  return all_bytes(number, is_ascii_digit) && !number.starts_with('0') && parse_integer<uint64_t>(number);
}

}  // namespace

Result<std::string> check_pr_url(std::string_view url) {
  const std::string normalized = normalize_characters(url);
  // `scheme`, `rest` and `segments` are all views into `normalized`, which therefore has to stay
  // alive and unchanged.
  const auto scheme = split_once(normalized, ":");
  if (!scheme || !is_url_scheme(scheme->first)) return fail("relative URL without a base");
  if (!equals_ignoring_ascii_case(scheme->first, "https")) return not_a_pull_request();

  // Any number of slashes is accepted, none included: "https:github.com/o/r/pull/7" gives "o/r#7"
  // as well.
  std::string_view rest = scheme->second;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  TRY(check_authority(rest.substr(0, authority_end)));
  if (rest.find_first_of("?#") != std::string_view::npos) return not_a_pull_request();

  const auto segments = path_segments(rest.substr(authority_end));
  if (segments.size() != 4 || !is_repository_name(segments[0]) || !is_repository_name(segments[1]) ||
      segments[2] != "pull" || !is_pull_number(segments[3])) {
    return not_a_pull_request();
  }
  return fmt::format("{}/{}#{}", segments[0], segments[1], segments[3]);
}

}  // namespace zarvick
