/*
 * Reads a session's summary and fills its gaps from the directory layout, where the parent folder
 * encodes the working directory and the session's own folder gives its id. A missing summary is
 * accepted and leaves those two as the only facts; a malformed one is an error.
 */
#include "providers/grok/summary.h"

#include "base/path.h"
#include "base/percent.h"
#include "base/time.h"
#include "ingest/content_text.h"

namespace zarvick::grok {
namespace {

TextView name_as_text(TextView path) { return if_valid_utf8(path.and_then(file_name)); }

/// Sessions are grouped in folders named after their percent-encoded working directory.
std::optional<std::string> grok_cwd_from_path(const SessionDirectory& session) {
  // A folder `%2Fhome%2Fme` gives "/home/me". The text is checked again after decoding, since a
  // valid name like "%FF" can decode to bytes that are not UTF-8.
  auto cwd = name_as_text(parent_path(session.directory())).transform(percent_decode);
  return cwd && is_valid_utf8(*cwd) ? cwd : std::nullopt;
}

std::optional<std::string> pick_grok_title(const json::Value& summary) {
  // The order is the preference, and an empty title falls through to the next key.
  for (const std::string_view key : {"generated_title", "session_summary", "title"}) {
    if (auto title = non_empty_owned_text(summary[key].string())) return title;
  }
  return std::nullopt;
}

}  // namespace

TextView Summary::model() const {
  const json::Value& info = document["info"];
  // The order decides between conflicting names; blank ones are passed over.
  for (const json::Value* name : {&info["model"], &document["model"], &document["current_model_id"],
                                  &info["current_model_id"], &document["model_id"], &info["model_id"]}) {
    if (const TextView model = trimmed_non_empty(name->string())) return model;
  }
  return std::nullopt;
}

Result<Summary> read_summary(const SessionDirectory& session) {
  const std::string path = session.path(SUMMARY_FILE);
  const auto file = TRY(read_grok_sidecar(path));
  // An empty optional means that there is no file, an absent value that its content is no JSON.
  if (file && file->is_absent()) {
    return fail(
        "{}: summary.json is present but not valid JSON, and it carries the session identity; refusing to index this "
        "session under its directory name",
        utf8_lossy(path));
  }
  const json::Value& document = file ? *file : json::Value::absent();
  const TextView cwd = non_empty(document["info"]["cwd"].or_else(document["git_root_dir"]).string());
  return Summary{
      .document = document,
      .session_id = owned(first_present(non_empty(document["info"]["id"].string()), name_as_text(session.directory()))),
      .cwd = cwd ? owned(cwd) : grok_cwd_from_path(session),
      .git_branch = owned(non_empty(document["head_branch"].string())),
      .session_kind = owned(document["session_kind"].string()),
      .title = pick_grok_title(document),
      .created_ms = document["created_at"].string().and_then(parse_rfc3339_ms),
      .updated_ms = document["updated_at"].string().and_then(parse_rfc3339_ms),
  };
}

}  // namespace zarvick::grok
