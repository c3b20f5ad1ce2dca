/*
 * Keeps a working copy of the sync state's named JSON sections beside the file as last read or
 * written, and saves by merging the difference into the file. Loading only marks sections as
 * unread; asking for one parses it and copies it into the working copy. A save compares the two
 * sides, then under a lock reads the file again if it has changed, applies the changes, removes
 * what is forgotten or superseded, and writes. Compared sections are remembered in `unchanged_`,
 * so code that alters either side has to call `touch`, or the next save skips the section.
 */
#include "ingest/sync_state.h"

#include <algorithm>
#include <cstring>

#include "base/output.h"
#include "base/text.h"
#include "ingest/sync_state_merge.h"
#include "json/write.h"

namespace zarvick {
namespace {

/// By section, the entries to erase. No checkpoint leaves it in the file, but one found there is obeyed.
constexpr std::string_view FORGOTTEN_PATHS = "forgotten_paths";

using Keys = std::set<std::string, std::less<>>;

bool has_any(const json::Value& section, const Keys& keys) {
  return std::ranges::any_of(keys, [&](const std::string& key) { return section[key].is_present(); });
}

/// The string that a JSON text is when it is one without escapes; the string may still hold what JSON refuses.
std::optional<std::string_view> plain_string(std::string_view text) {
  // The length test keeps a lone quote, which is both first and last character, from passing as a
  // string.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const std::string_view inside = text.substr(1, text.size() - 2);
  // Two scans with `memchr` cost far less than one that tests every byte against both.
  const bool escaped =
      std::memchr(inside.data(), '\\', inside.size()) || std::memchr(inside.data(), '"', inside.size());
  if (escaped) return std::nullopt;
  return inside;
}

// Rebuilds the object in one pass and in order, so references to its entries do not survive the
// call.
void erase_all(json::Object& entries, const Keys& keys) {
  std::vector<json::Member> kept;
  for (auto& entry : entries) {
    if (!keys.contains(entry.key)) kept.push_back(std::move(entry));
  }
  entries = json::Object(std::move(kept));
}

/// The part of a section that is not stored yet, if there is any.
std::optional<json::Value> section_changes(const json::Value& stored, const json::Value& working) {
  // With {a:1, b:2} stored and {a:1, c:3} working, the answer is {c:3}. With only {a:1} working it
  // is nothing, though the two differ, because a key missing from the working side is no change.
  if (stored == working) return std::nullopt;
  if (!merges_by_member(stored) || !merges_by_member(working)) return working;
  json::Object changed;
  for (const auto& [key, value] : working.members()) {
    if (stored[key] != value) changed.set(key, value);
  }
  if (changed.empty()) return std::nullopt;
  return json::Value(std::move(changed));
}

}  // namespace

SyncState SyncState::load(std::string path, SourceTable sources, std::optional<StateOwner> owner) {
  SyncState state;
  state.path_ = std::move(path);
  state.owner_ = std::move(owner);
  state.stored_ = state.read_owned();
  for (const auto* source : sources) std::ranges::copy(source->retired_sections, std::back_inserter(state.retired_));
  // Unread sections count as unchanged, and stay so when read, since reading copies the stored
  // value.
  for (const auto& [name, section] : state.stored_.sections) {
    state.unread_.insert(name);
    state.unchanged_.insert(name);
  }

  const json::Value forgotten = state.take(FORGOTTEN_PATHS);
  for (const auto& [name, paths] : forgotten.members()) {
    // Looking for forgotten entries in the stored section needs its parsed value; until then it
    // holds only a placeholder.
    state.parse_stored(name);
    for (const auto& entry : paths.items()) {
      if (entry.is_string()) state.forgotten_[name].emplace(*entry.string());
    }
  }
  return state;
}

SyncState SyncState::load_adopting(std::string path, SourceTable sources, StateOwner owner, json::Object adopted) {
  SyncState state = load(std::move(path), sources, std::move(owner));
  // A missing, unreadable or corrupt file leaves no status and lets the adopted sections in. A
  // file that describes another store keeps its status, so nothing is adopted over it.
  if (state.stored_.status || !state.working_.empty() || !state.unread_.empty()) return state;
  for (auto& [name, section] : adopted) {
    state.touch(name);
    state.working_.emplace(name, std::move(section));
  }
  return state;
}

/// The file, or nothing of it when it describes another store than the owner.
SyncStateFile SyncState::read_owned() const {
  SyncStateFile file = read_sync_state(path_, SectionParsing::Lazy);
  if (!owner_ || file.sections.empty()) return file;
  const auto mark = owner_->mark();
  (void)parsed_section(file, STORE_SECTION);
  if (mark && describes_store(file.sections, *mark)) return file;
  print_progress("  [sync] {} does not describe this store; reading the sources again", path_);
  // The status stays, so the file still counts as read, and the next write replaces the other
  // store's sections instead of merging with them.
  file.sections = json::Object();
  file.texts.clear();
  file.buffers.clear();
  file.unparsed.clear();
  return file;
}

void SyncState::read_in(std::string_view name) const {
  const auto unread = unread_.find(name);
  if (unread == unread_.end()) return;
  unread_.erase(unread);
  const json::Value& section = parsed_section(stored_, name);
  // The copy leaves the stored value in place for later comparison. A corrupt section comes back
  // absent and is left out of the working copy.
  if (section.is_present()) working_.emplace(name, section);
}

void SyncState::parse_stored(std::string_view name) const { (void)parsed_section(stored_, name); }

std::optional<std::string_view> SyncState::stored_plain_string(std::string_view name) const {
  // The view lies in the stored file's buffers, so a later save can end it.
  if (!unread_.contains(name) || !stored_.unparsed.contains(name)) return std::nullopt;
  const auto text = stored_.texts.find(name);
  if (text == stored_.texts.end()) return std::nullopt;
  return plain_string(text->second);
}

std::optional<bool> SyncState::equals_unparsed(std::string_view name, const json::Value& section) const {
  const auto working = section.string();
  if (!working || !stored_.unparsed.contains(name)) return std::nullopt;
  const auto text = stored_.texts.find(name);
  const auto stored = text == stored_.texts.end() ? std::nullopt : plain_string(text->second);
  if (!stored) return std::nullopt;
  // Text without escapes is its own value, so a difference here is a difference between the
  // strings, with no parsing needed.
  if (*stored != *working) return false;
  // Equal texts are JSON, and the same string, unless they hold what JSON refuses, which only parsing would report.
  if (json::is_written_as_is(*stored)) return true;
  return std::nullopt;
}

void SyncState::name_owner() {
  if (!owner_) return;
  if (const auto mark = owner_->mark()) set(STORE_SECTION, store_mark_to_json(*mark));
}

const json::Value& SyncState::operator[](std::string_view name) const {
  read_in(name);
  const auto found = working_.find(name);
  return found == working_.end() ? json::Value::absent() : found->second;
}

json::Object& SyncState::entries(std::string_view name) {
  read_in(name);
  // The caller edits through the reference after this returns. A save in between can mark the
  // section unchanged again, so edits after a save need a new call.
  touch(name);
  json::Value& section = working_[std::string(name)];
  if (!section.is_object()) section = json::Object();
  return *section.object();
}

void SyncState::set(std::string_view name, json::Value section) {
  // The stored value is not needed, so it is not parsed; clearing the mark also stops
  // `stored_plain_string` from answering the old text.
  if (const auto unread = unread_.find(name); unread != unread_.end()) unread_.erase(unread);
  touch(name);
  working_[std::string(name)] = std::move(section);
}

json::Value SyncState::take(std::string_view name) {
  read_in(name);
  touch(name);
  const auto found = working_.find(name);
  if (found == working_.end()) return json::Value::absent();
  return std::move(working_.extract(found).mapped());
}

json::Value SyncState::retire(std::string_view name) {
  // From here on `is_superseded` holds for the name, so even a section set again under it is not
  // saved.
  dropped_.emplace(name);
  return take(name);
}

void SyncState::reset(std::string_view name, json::Value section) {
  set(name, std::move(section));
  reset_.emplace(name);
}

void SyncState::forget_paths(std::string_view name, json::Object& entries, std::span<const std::string> paths) {
  if (paths.empty()) return;
  parse_stored(name);
  touch(name);
  erase_all(entries, Keys(paths.begin(), paths.end()));
  // Names are not taken out of `forgotten_` again, so a later save also erases entries that
  // another process has put back.
  forgotten_[std::string(name)].insert(paths.begin(), paths.end());
}

void SyncState::replace_entries(std::string_view name, json::Object replacement) {
  auto& current = entries(name);
  std::vector<std::string> dropped;
  // If the section has a and b and the replacement has b and c, a is forgotten, c is added, and b
  // replaces the stored entry if it differs.
  for (const auto& entry : current) {
    if (!replacement.contains(entry.key)) dropped.push_back(entry.key);
  }
  forget_paths(name, current, dropped);
  current = std::move(replacement);
  replace_changed_entries(name);
}

void SyncState::save() { save(false); }

void SyncState::save_all() { save(true); }

void SyncState::save(bool with_deferred) {
  name_owner();
  const json::Object changed = changes_since_stored();
  // A file that changed or vanished since it was last read or written calls for a checkpoint even
  // without changes here.
  const bool replaced = stored_.status && !file_is_as_stored();
  if ((changed.empty() || (!with_deferred && only_deferred(changed))) && !has_obsolete() && !needs_reload_ &&
      !replaced && reset_.empty()) {
    return;
  }

  const auto saved = checkpoint(changed);
  // A failed checkpoint may already have merged changes into `stored_`, so comparing would find
  // nothing left to save. This flag forces the next attempt, and the cleared status makes it read
  // the file again.
  needs_reload_ = !saved;
  if (saved) return;
  stored_.status.reset();
  print_warning("zarvick: could not checkpoint sync state: {}", saved.error());
}

Result<void> SyncState::checkpoint(const json::Object& changed) {
  const auto lock = TRY(lock_sync_state(path_));
  // Tested again under the lock, since another process may have written after `save` looked.
  const bool reload = !file_is_as_stored();
  if (reload) {
    stored_ = read_owned();
    // These notes compared against the old stored sections and say nothing about the ones just
    // read.
    unchanged_.clear();
    for (const auto& [name, paths] : forgotten_) parse_stored(name);
  }
  json::Object changes = reload ? changes_since_stored() : changed;
  // With the stored section gone, the merge finds nothing to combine with, so the whole working
  // section goes in, not just its differences.
  for (const auto& name : reset_) {
    parse_stored(name);
    stored_.sections.erase(name);
    stored_.texts.erase(name);
    if (const auto working = working_.find(name); working != working_.end()) changes.set(name, working->second);
  }
  const bool merged = apply(changes);
  if (!merged && !has_obsolete() && reset_.empty()) return {};

  remove_obsolete();
  TRY(write_sync_state(path_, stored_));
  // Taken while the lock is held, so that this write is not mistaken later for another process's.
  stored_.status = ok(stat_path(path_));
  // Cleared only after a successful write, so a failed one leaves the replacement to be repeated.
  reset_.clear();
  return {};
}

/// Answers whether the stored sections have changed.
bool SyncState::apply(const json::Object& changes) {
  for (const auto& change : changes) {
    // A string replaces whatever is stored, so a stored value that is yet to be parsed need not be.
    if (!change.value.is_string() || stored_.unparsed.erase(change.key) == 0) parse_stored(change.key);
    touch(change.key);
    // The writer prefers a kept text to the value, so a text left here would put the old section
    // back into the file.
    stored_.texts.erase(change.key);
  }
  // If p is stored as {x:1, y:2} and is now {x:3}, erasing p before the merge keeps y from
  // surviving in it.
  for (const auto& name : replaced_) {
    auto* section = stored_.sections.find(name);
    if (!section || !section->is_object()) continue;
    Keys outdated;
    for (const auto& entry : changes[name].members()) outdated.insert(entry.key);
    erase_all(*section->object(), outdated);
  }
  return merge_sync_state(stored_.sections, changes);
}

bool SyncState::only_deferred(const json::Object& changed) const {
  return std::ranges::all_of(changed, [&](const json::Member& change) {
    return change.key == STORE_SECTION || deferred_.contains(change.key);
  });
}

// A file whose status cannot be had counts as changed, as does a state without a status.
bool SyncState::file_is_as_stored() const { return stored_.status && stored_.status == ok(stat_path(path_)); }

json::Object SyncState::changes_since_stored() {
  json::Object changed;
  for (const auto& [name, section] : working_) {
    // The tests run from cheap to costly: the remembered result, then the raw string, and parsing
    // only when neither decides.
    if (is_superseded(name) || unchanged_.contains(name)) continue;
    const auto equal = equals_unparsed(name, section);
    if (equal == false) {
      changed.set(name, section);
      continue;
    }
    if (equal == true) {
      unchanged_.insert(name);
      continue;
    }
    parse_stored(name);
    if (auto changes = section_changes(stored_.sections[name], section)) {
      changed.set(name, std::move(*changes));
    } else {
      unchanged_.insert(name);
    }
  }
  return changed;
}

void SyncState::touch(std::string_view name) {
  if (const auto found = unchanged_.find(name); found != unchanged_.end()) unchanged_.erase(found);
}

// A retired section goes only once its successor exists, read or unread; until then it is kept and
// saved like the others.
bool SyncState::is_superseded(std::string_view name) const {
  return name == FORGOTTEN_PATHS || dropped_.contains(name) ||
         std::ranges::any_of(retired_, [&](const RetiredSection& retired) {
           return retired.name == name && contains(retired.successor);
         });
}

bool SyncState::has_obsolete() const {
  return std::ranges::any_of(stored_.sections, [&](const json::Member& section) {
    const auto forgotten = forgotten_.find(section.key);
    // Forgotten names count only while the stored section still has them, so a finished removal
    // does not cause a write at each save.
    return is_superseded(section.key) || (forgotten != forgotten_.end() && has_any(section.value, forgotten->second));
  });
}

void SyncState::remove_obsolete() {
  Keys superseded;
  for (auto& [name, section] : stored_.sections) {
    // Collected first and erased after the loop, because erasing rebuilds the object being walked.
    if (is_superseded(name)) superseded.insert(name);
    if (forgotten_.contains(name) && section.is_object()) {
      touch(name);
      stored_.texts.erase(name);
      erase_all(*section.object(), forgotten_.at(name));
    }
  }
  erase_all(stored_.sections, superseded);
}

}  // namespace zarvick
