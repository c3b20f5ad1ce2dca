/*
 * Holds a JSON tree in a tagged union, where an object keeps its members in one vector sorted by
 * key. The list constructor and `set` establish that order, and the binary search and the pairwise
 * comparison of objects rely on it. Reads that find nothing answer one shared absent value, so
 * lookups chain without checks, while storing a member turns absent into null. The mark for a
 * repeated key travels in the member's value: building an object from a list sets it and `set`
 * clears it.
 */
#include "json/value.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zarvick::json {
namespace {

/// Up to this size, comparing keys for equality (their lengths first) beats a binary search.
constexpr size_t SMALL_OBJECT = 24;

// The first member whose key is not below `key`. It may be the end or hold a greater key, so
// callers compare before using it.
auto position_of(auto& members, std::string_view key) {
  return std::partition_point(members.begin(), members.end(), [&](const Member& member) { return member.key < key; });
}

/// Pointers to the members in key order, equal keys in their given order. Pointers are cheaper to sort than members.
std::vector<Member*> in_key_order(std::vector<Member>& members) {
  std::vector<Member*> order(members.size());
  std::transform(members.begin(), members.end(), order.begin(), [](Member& member) { return &member; });
  std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) {
    const int difference = a->key.compare(b->key);
    // Addresses within one vector follow its order, so this tie-break keeps equal keys as given,
    // which `std::sort` alone does not promise.
    return difference != 0 ? difference < 0 : a < b;
  });
  return order;
}

}  // namespace

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Object::Object(std::initializer_list<Member> members) : Object(std::vector<Member>(members)) {}

Object::Object(std::vector<Member> members) {
  // What was written sorted, as every object that this code writes is, is read back without sorting.
  const auto out_of_order = [](const Member& a, const Member& b) { return a.key.compare(b.key) >= 0; };
  // Equal neighbours also count as out of order, so a list with a duplicate takes the sorting path
  // below.
  if (std::adjacent_find(members.begin(), members.end(), out_of_order) == members.end()) {
    members_ = std::move(members);
    for (Member& member : members_) {
      // A value may arrive with the mark it got as a member of another object.
      member.value.key_was_repeated_ = false;
      if (member.value.is_absent()) member.value.type_ = Value::Type::Null;
    }
    return;
  }
  members_.reserve(members.size());
  for (Member* member : in_key_order(members)) {
    const bool repeated = !members_.empty() && members_.back().key == member->key;
    // For a=1, b=2, a=3 the sorted order is a=1, a=3, b=2: a=3 pushes out a=1 and is marked
    // repeated, b=2 is not.
    if (repeated) members_.pop_back();
    Value& value = members_.emplace_back(std::move(*member)).value;
    value.key_was_repeated_ = repeated;
    if (value.is_absent()) value.type_ = Value::Type::Null;
  }
}

const Value& Object::operator[](std::string_view key) const {
  const Member* found = member(key);
  return found ? found->value : Value::absent();
}

const Member* Object::member(std::string_view key) const {
  const auto found = members_.size() <= SMALL_OBJECT ? std::find_if(members_.begin(), members_.end(),
                                                                    [&](auto& member) { return member.key == key; })
                                                     : position_of(members_, key);
  return found != members_.end() && found->key == key ? &*found : nullptr;
}

bool Object::repeats(std::string_view key) const { return (*this)[key].key_was_repeated_; }

Value* Object::find(std::string_view key) {
  const Member* found = member(key);
  // The cast only undoes the const that `member` added, as this object is not const. The pointer
  // lasts until a member is added or removed.
  return found ? &const_cast<Member*>(found)->value : nullptr;
}

Value& Object::set(std::string_view key, Value value) {
  // `erase` tells a hit from a miss by whether `take` answers a present value, so an absent one
  // must not be stored.
  if (value.is_absent()) value = nullptr;
  value.key_was_repeated_ = false;
  const auto position = position_of(members_, key);
  if (position != members_.end() && position->key == key) return position->value = std::move(value);
  return members_.insert(position, {std::string(key), std::move(value)})->value;
}

Value Object::take(std::string_view key) {
  const auto position = position_of(members_, key);
  if (position == members_.end() || position->key != key) return Value::absent();
  Value value = std::move(position->value);
  members_.erase(position);
  return value;
}

bool Object::erase(std::string_view key) { return take(key).is_present(); }

bool Object::empty() const { return members_.empty(); }
size_t Object::size() const { return members_.size(); }
const Member* Object::begin() const { return members_.data(); }
const Member* Object::end() const { return begin() + size(); }
Member* Object::begin() { return members_.data(); }
Member* Object::end() { return begin() + size(); }

bool Object::operator==(const Object& other) const {
  return std::equal(begin(), end(), other.begin(), other.end(),
                    [](const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; });
}

Value::Value(double value) : type_(std::isfinite(value) ? Type::Double : Type::Null), double_(value) {}
Value::Value(const char* text) : type_(Type::String), string_(text) {}
Value::Value(std::string_view text) : type_(Type::String), string_(text) {}
Value::Value(std::string text) : type_(Type::String), string_(std::move(text)) {}
Value::Value(Array items) : type_(Type::Array), array_(std::move(items)) {}
Value::Value(Object members) : type_(Type::Object), object_(std::move(members)) {}

Value::Value(const Value& other) : type_(other.type_), key_was_repeated_(other.key_was_repeated_) {
  // Nothing in the union is alive yet, so a string, array or object is constructed in place rather
  // than assigned.
  if (is_string()) std::construct_at(&string_, other.string_);
  if (is_array()) std::construct_at(&array_, other.array_);
  if (is_object()) std::construct_at(&object_, other.object_);
  if (is_integer()) integer_ = other.integer_;
  if (is_bool()) bool_ = other.bool_;
  if (type_ == Type::Double) double_ = other.double_;
}

Value::Value(Value&& other) noexcept { construct_from(std::move(other)); }

// `other` is a complete value before the old content goes, so assigning a value one of its own
// items works.
Value& Value::operator=(Value other) noexcept {
  destroy();
  construct_from(std::move(other));
  return *this;
}

Value::~Value() { destroy(); }

// Needs a union with no live string, array or object. The source keeps its type and its moved-from
// content, which its own destructor ends.
void Value::construct_from(Value&& other) noexcept {
  type_ = other.type_;
  key_was_repeated_ = other.key_was_repeated_;
  if (is_string()) std::construct_at(&string_, std::move(other.string_));
  if (is_array()) std::construct_at(&array_, std::move(other.array_));
  if (is_object()) std::construct_at(&object_, std::move(other.object_));
  if (is_integer()) integer_ = other.integer_;
  if (is_bool()) bool_ = other.bool_;
  if (type_ == Type::Double) double_ = other.double_;
}

// Leaves `type_` as it was, so `construct_from` or the end of the value must follow; a second call
// would destroy the content twice.
void Value::destroy() noexcept {
  if (is_string()) std::destroy_at(&string_);
  if (is_array()) std::destroy_at(&array_);
  if (is_object()) std::destroy_at(&object_);
}

const Value& Value::absent() {
  static const Value ABSENT = [] {
    Value value;
    value.type_ = Type::Absent;
    return value;
  }();
  return ABSENT;
}

std::optional<int64_t> Value::integer() const {
  // A negative integer is held as its unsigned bit pattern, -1 as 2^64-1, so the upper limit
  // applies to unsigned ones only. An unsigned 2^63 answers nothing.
  if (!is_integer() || (type_ == Type::Unsigned && integer_ > INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(integer_);
}

std::optional<uint64_t> Value::unsigned_integer() const {
  return type_ == Type::Unsigned ? std::optional(integer_) : std::nullopt;
}

std::optional<double> Value::number() const {
  if (type_ == Type::Unsigned) return static_cast<double>(integer_);
  // Through the signed type first, or -1 would come out as about 1.8e19.
  if (type_ == Type::Negative) return static_cast<double>(static_cast<int64_t>(integer_));
  return type_ == Type::Double ? std::optional(double_) : std::nullopt;
}

std::span<const Value> Value::items() const { return is_array() ? std::span(array_) : std::span<const Value>(); }

std::span<const Member> Value::members() const {
  return is_object() ? std::span(object_.begin(), object_.end()) : std::span<const Member>();
}

const Value& Value::at(size_t index) const { return index < items().size() ? items()[index] : absent(); }

const Value& Value::first_of(std::initializer_list<std::string_view> keys) const {
  for (const std::string_view key : keys) {
    if (const Value& value = (*this)[key]; value.is_present()) return value;
  }
  return absent();
}

bool Value::operator==(const Value& other) const {
  if (type_ != other.type_) return false;
  if (is_string()) return string_ == other.string_;
  if (is_array()) return array_ == other.array_;
  if (is_object()) return object_ == other.object_;
  if (is_integer()) return integer_ == other.integer_;
  // Null, absent, bool and double get here. An accessor that does not apply is empty on both
  // sides, so two nulls are equal.
  return boolean() == other.boolean() && number() == other.number();
}

Array array_of_bytes(std::string_view bytes) {
  Array values;
  values.reserve(bytes.size());
  // Where `char` is signed, the byte 0xff would otherwise become -1 instead of 255.
  for (const char byte : bytes) values.emplace_back(static_cast<unsigned char>(byte));
  return values;
}

}  // namespace zarvick::json
