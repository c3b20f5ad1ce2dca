/*
 * Turns the MessagePack blobs of checkpoints and writes into messages, and folds a thread's writes
 * into its final list. decode_msgpack is the way in for each blob and for each document nested in
 * an extension; the layers above it check shape, counts and lengths before they copy anything out.
 * A checkpoint's own messages seed MessageFold::start, the results of decode_write go through
 * apply_write in the order they were made, and finish ends the fold. Unknown versions, classes and
 * extensions are errors rather than guesses.
 */
#include "providers/deepagents/decode.h"

#include <algorithm>

#include "base/text.h"
#include "base/time.h"
#include "providers/deepagents/msgpack.h"

namespace zarvick::deepagents {
namespace {

using msgpack::Type;
using msgpack::Value;

constexpr int8_t OVERWRITE_EXTENSION = 2;
constexpr int8_t MESSAGE_EXTENSION = 5;
// Bounds both a single decoded list and the messages alive in a fold.
constexpr size_t MAX_MESSAGES = 100'000;
constexpr size_t MAX_CONTENT_BLOCKS = 1024;
constexpr size_t MAX_TOOL_CALLS = 128;
constexpr size_t MAX_MESSAGE_ID_BYTES = 512;
constexpr size_t MAX_STATUS_BYTES = 64;

struct MessageClass {
  std::string_view module;
  std::string_view name;
  MessageRole role;
};

// Module and name must both match. RemoveMessage is an instruction to the fold, and adds no
// message of its own.
constexpr MessageClass MESSAGE_CLASSES[] = {
    {"langchain_core.messages.ai", "AIMessage", MessageRole::Assistant},
    {"langchain_core.messages.tool", "ToolMessage", MessageRole::Tool},
    {"langchain_core.messages.human", "HumanMessage", MessageRole::User},
    {"langchain_core.messages.system", "SystemMessage", MessageRole::System},
    {"langchain_core.messages.modifier", "RemoveMessage", MessageRole::Remove},
};

// The read moves the blob's start past the value, so whatever remains is trailing data. The result
// still views the caller's bytes, which must outlive it.
Result<Value> decode_msgpack(std::string_view blob) {
  if (blob.size() > MAX_BLOB_BYTES) return fail("DeepAgents MsgPack blob exceeds 8 MiB");
  const auto value = TRY(with_context(msgpack::read(blob), "malformed DeepAgents MsgPack"));
  if (!blob.empty()) return fail("trailing DeepAgents MsgPack bytes");
  return value;
}

Result<std::string_view> required_text(const Value& value, std::string_view what) {
  if (const auto text = value.text()) return *text;
  return fail("DeepAgents {} must be text", what);
}

// An empty id is refused as well as a long one, since the fold finds messages by id.
Result<std::string> bounded_id(const Value& value, std::string_view what, size_t max_bytes) {
  const auto id = TRY(required_text(value, what));
  if (id.empty() || id.size() > max_bytes) return fail("invalid DeepAgents {}", what);
  return std::string(id);
}

Result<json::Value> decode_value(const Value& value);

Result<json::Array> decode_array(const Value& array) {
  json::Array items;
  for (const auto& item : array.children()) items.push_back(TRY(decode_value(item)));
  return items;
}

// Children come as key, value, key, value, so a map of two pairs has four of them and the loop
// takes two at a time. The reader counts two per pair, so a key is never without its value. Keys
// that are not text fail, as JSON could not hold them.
Result<json::Object> decode_map(const Value& map) {
  const auto children = map.children();
  std::vector<json::Member> members;
  for (size_t at = 0; at < children.size(); at += 2) {
    const auto key = TRY(required_text(children[at], "map key"));
    auto value = TRY(decode_value(children[at + 1]));
    members.push_back({std::string(key), std::move(value)});
  }
  return json::Object(std::move(members));
}

/// The reader has bounded the depth.
Result<json::Value> decode_value(const Value& value) {
  switch (value.type) {
    case Type::Absent:
    case Type::Nil:
      return json::Value();
    case Type::Boolean:
      return json::Value(value.bits != 0);
    case Type::Unsigned:
      return json::Value(value.bits);
    case Type::Signed:
      return json::Value(value.integer());
    case Type::Float:
      return json::Value(value.real);
    case Type::String:
      if (!value.text()) return fail("invalid UTF-8 text");
      return json::Value(value.bytes);
    case Type::Array:
      return json::Value(TRY(decode_array(value)));
    case Type::Map:
      return json::Value(TRY(decode_map(value)));
    case Type::Binary:
    case Type::Extension:
      break;
  }
  return fail("unsupported nested DeepAgents binary or extension");
}

/// What a block says aloud; the model's reasoning is left out.
TextView block_text(const Value& block) {
  // An item that is a bare string is its own text; one that is neither string nor map has none and
  // is passed over.
  if (block.type != Type::Map) return block.text();
  if (is_one_of(block["type"].text(), {"thinking", "reasoning"}) || block["phase"].text() == "analysis") {
    return std::nullopt;
  }
  return first_present(block["text"].text(), block["content"].text());
}

// Missing or nil content is an empty string, not an error. Of the list ["a", {"type": "thinking",
// "text": "b"}, {"type": "text", "text": "c"}] the result is "a" and "c" on two lines. Invalid
// UTF-8 fails when the content is one string, but a block with no readable text is just left out.
Result<std::string> decode_content(const Value& content) {
  if (!content.has_value()) return std::string();
  if (content.type == Type::String) return std::string(TRY(required_text(content, "content")));
  if (content.type != Type::Array) return fail("unsupported DeepAgents message content");
  // The declared count is checked before children() builds a vector of that size.
  if (content.size > MAX_CONTENT_BLOCKS) return fail("DeepAgents content block count exceeds limit");
  std::vector<std::string_view> texts;
  for (const auto& block : content.children()) {
    if (const auto text = block_text(block)) texts.push_back(*text);
  }
  return join(texts, "\n");
}

Result<json::Array> decode_tool_calls(const Value& calls) {
  if (!calls.has_value()) return json::Array();
  if (calls.type != Type::Array) return fail("malformed DeepAgents tool_calls");
  if (calls.size > MAX_TOOL_CALLS) return fail("DeepAgents tool-call count exceeds limit");
  return decode_array(calls);
}

// Arguments that are not a map answer each lookup with the absent value, so they fail here as
// lacking an id.
Result<Message> decode_arguments(const Value& arguments, MessageRole role) {
  const auto id = arguments["id"];
  if (id.type == Type::Absent) return fail("DeepAgents message lacks native id");
  Message message{.role = role};
  message.id = TRY(bounded_id(id, "native message id", MAX_MESSAGE_ID_BYTES));
  message.content = TRY(decode_content(arguments["content"]));
  if (const auto call_id = arguments["tool_call_id"]; call_id.has_value()) {
    message.tool_call_id = TRY(bounded_id(call_id, "tool result call id", MAX_CALL_ID_BYTES));
  }
  message.tool_calls = TRY(decode_tool_calls(arguments["tool_calls"]));
  // The status is optional detail: one that is too long or not text is dropped, where a bad id
  // fails the message.
  if (const auto status = arguments["status"].text(); status && status->size() <= MAX_STATUS_BYTES) {
    message.status = *status;
  }
  return message;
}

/// A message is an extension that holds the document [module, class, arguments, constructor].
Result<Message> decode_message(const Value& value) {
  if (value.type != Type::Extension) return fail("expected DeepAgents typed extension");
  if (value.extension_type != MESSAGE_EXTENSION) {
    return fail("unsupported DeepAgents extension {}", int{value.extension_type});
  }
  // The reader leaves an extension's payload unchecked, so it is decoded here as a document of its
  // own, with its own size limit and a depth that starts again at the root.
  const auto tuple = TRY(decode_msgpack(value.bytes));
  if (tuple.type != Type::Array) return fail("invalid DeepAgents message tuple");
  if (tuple.size != 4) return fail("invalid DeepAgents message tuple length");
  // The length check above is what makes the indices 0 to 3 valid.
  const auto items = tuple.children();
  const auto module = TRY(required_text(items[0], "message module"));
  const auto name = TRY(required_text(items[1], "message class"));
  if (TRY(required_text(items[3], "message method")) != "model_validate_json") {
    return fail("unsupported DeepAgents message constructor");
  }
  for (const auto& known : MESSAGE_CLASSES) {
    if (known.module == module && known.name == name) return decode_arguments(items[2], known.role);
  }
  return fail("unsupported DeepAgents message class {}.{}", module, name);
}

Result<std::vector<Message>> decode_messages(const Value& list) {
  if (list.type != Type::Array) return fail("DeepAgents messages must be an array");
  if (list.size > MAX_MESSAGES) return fail("DeepAgents message count exceeds limit");
  std::vector<Message> messages;
  for (const auto& item : list.children()) messages.push_back(TRY(decode_message(item)));
  return messages;
}

Result<std::vector<Message>> decode_overwrite(std::string_view blob) {
  const auto tuple = TRY(decode_msgpack(blob));
  if (tuple.type != Type::Array) return fail("invalid DeepAgents overwrite tuple");
  // A tuple of another length becomes an empty list, so the test below refuses it before it
  // indexes any item.
  const auto items = tuple.size == 3 ? tuple.children() : std::vector<Value>();
  if (items.empty() || items[0].text() != "langgraph.types" || items[1].text() != "Overwrite") {
    return fail("unsupported DeepAgents overwrite");
  }
  const auto list = items[2]["value"];
  if (list.type == Type::Absent) return fail("DeepAgents overwrite lacks value");
  return decode_messages(list);
}

Result<Value> decode_checkpoint(std::string_view blob) {
  const auto checkpoint = TRY(decode_msgpack(blob));
  // A checkpoint that is not a map, or whose version is missing or no integer, yields no number
  // here, which differs from both accepted versions and is refused.
  const auto version = checkpoint["v"].integer();
  if (version != 2 && version != 4) return fail("unsupported DeepAgents checkpoint version");
  return checkpoint;
}

// The id counts only together with the role: an ordinary message that bears this id clears
// nothing.
bool removes_all(const Message& message) {
  return message.role == MessageRole::Remove && message.id == "__remove_all__";
}

}  // namespace

Result<int64_t> checkpoint_ts(std::string_view blob) {
  // The decoded value is a temporary, but its text views the blob and so stays valid after it.
  const auto text = TRY(decode_checkpoint(blob))["ts"].text();
  if (!text) return fail("DeepAgents checkpoint lacks ts");
  if (const auto time_ms = parse_rfc3339_ms(*text)) return *time_ms;
  return fail(Error("not an RFC 3339 time").context("invalid DeepAgents checkpoint ts"));
}

Result<std::optional<std::vector<Message>>> checkpoint_messages(std::string_view blob) {
  const auto channels = TRY(decode_checkpoint(blob))["channel_values"];
  if (channels.type == Type::Absent) return fail("DeepAgents checkpoint lacks channel_values");
  const auto list = channels["messages"];
  // No list at all is a normal answer, distinct from an empty list. A nil in its place goes on to
  // decode_messages and fails there.
  if (list.type == Type::Absent) return std::nullopt;
  return TRY(decode_messages(list));
}

// A write has one of three forms: an overwrite extension that holds a list, a single message
// extension, or an array of messages.
Result<MessagesWrite> decode_write(std::string_view blob) {
  const auto value = TRY(decode_msgpack(blob));
  const bool is_extension = value.type == Type::Extension;
  MessagesWrite write{.overwrites = is_extension && value.extension_type == OVERWRITE_EXTENSION};
  if (write.overwrites) {
    write.messages = TRY(decode_overwrite(value.bytes));
  } else if (is_extension && value.extension_type == MESSAGE_EXTENSION) {
    write.messages.push_back(TRY(decode_message(value)));
  } else if (value.type == Type::Array) {
    write.messages = TRY(decode_messages(value));
  } else {
    return fail("unsupported DeepAgents messages write");
  }
  return write;
}

Result<MessageFold> MessageFold::start(std::vector<Message> messages) {
  MessageFold fold;
  for (auto& message : messages) {
    // apply_message would let the second message silently replace the first, so the duplicate has
    // to be caught before it.
    if (fold.slot_of_.contains(message.id)) return fail("duplicate DeepAgents inline message ID");
    TRY(fold.apply_message(std::move(message)));
  }
  return fold;
}

Result<void> MessageFold::apply_write(MessagesWrite write) {
  auto& messages = write.messages;
  // The reverse search finds the last remove-all, and base() points just past it. For [a,
  // remove-all, b] that is b: the fold is emptied and only b applied. With no remove-all it is the
  // beginning, and the whole write is applied on top of what is there. When the remove-all comes
  // last, nothing follows it and the fold ends up empty.
  const auto first_kept = std::find_if(messages.rbegin(), messages.rend(), removes_all).base();
  if (write.overwrites || first_kept != messages.begin()) *this = MessageFold();
  for (auto& message : std::span(first_kept, messages.end())) TRY(apply_message(std::move(message)));
  return {};
}

// Slots keep the order of first appearance: after a, b and a new a, the order is still a, b. Once
// a has been removed, a later a gets a new slot after b. Removing an unknown id does nothing.
Result<void> MessageFold::apply_message(Message message) {
  const auto known = slot_of_.find(message.id);
  if (message.role == MessageRole::Remove) {
    if (known == slot_of_.end()) return {};
    slots_[known->second].reset();
    slot_of_.erase(known);
  } else if (known != slot_of_.end()) {
    slots_[known->second] = std::move(message);
  } else {
    // Removed messages do not count towards the limit, as only live ids are in the map; slots_ may
    // be longer.
    if (slot_of_.size() == MAX_MESSAGES) return fail("DeepAgents folded message count exceeds limit");
    // The index must be recorded first: the size is the position the next line fills, and the id
    // is gone once the message has been moved.
    slot_of_.emplace(message.id, slots_.size());
    slots_.emplace_back(std::move(message));
  }
  return {};
}

// Moves the messages out of a fold that is done with, skipping the slots that removals emptied.
std::vector<Message> MessageFold::finish() && {
  std::vector<Message> messages;
  for (auto& slot : slots_) {
    if (slot) messages.push_back(std::move(*slot));
  }
  return messages;
}

}  // namespace zarvick::deepagents
