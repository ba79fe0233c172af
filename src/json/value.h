// The dynamic JSON value.
//
// Run state is copied at every step, handed to handlers, stored in checkpoints and nested in
// parent channels, so a copy must cost O(1) whatever the size: strings, arrays and objects live
// in immutable reference-counted payloads and are cloned only when a shared one is changed.
// Short strings (up to 14 bytes) are stored inline and never allocate. Objects keep their keys
// unique and sorted by bytes; there is no insertion order.
#pragma once

#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldrun::json {

enum class Type : uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value;
class Object;
class StringBatch;
using Array = std::vector<Value>;

namespace detail {
struct Payload {
  mutable std::atomic<uint32_t> refs{1};
};
struct StringBlock;
struct StringPayload;
struct ArrayPayload;
struct ObjectPayload;
}  // namespace detail

class Value {
 public:
  Value() noexcept { raw_[0] = static_cast<unsigned char>(Type::Null); }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept;
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) noexcept : Value(static_cast<int64_t>(v), 0) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) noexcept : Value(static_cast<uint64_t>(v), 0u) {}
  Value(double d) noexcept;
  Value(std::string_view s) {
    if (s.size() <= kInline) {
      set_inline(s.data(), s.size());
    } else {
      set_heap_string(s);
    }
  }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(Array items);
  Value(Object members);
  Value(std::initializer_list<Value>) = delete;  // ambiguous: say Array{...} or Object{...}

  // A string value of `size` bytes that `fill(char* data)` writes in place: built with one
  // allocation and no intermediate copy, for large texts assembled piece by piece.
  template <class Fill>
  static Value string_of_size(size_t size, Fill&& fill) {
    if (size <= kInline) {
      char bytes[kInline];
      fill(static_cast<char*>(bytes));
      return Value(std::string_view(bytes, size));
    }
    char* data = nullptr;
    Value v = uninitialized_string(size, &data);
    fill(data);
    return v;
  }

  // A string value that `fill(char* data)` writes in place into room for `capacity` bytes,
  // returning the size it wrote (at most `capacity`): for texts whose exact size is known only
  // once they are written, such as a string read with escapes.
  template <class Fill>
  static Value string_of_capacity(size_t capacity, Fill&& fill) {
    if (capacity <= kInline) {
      char bytes[kInline];
      const size_t size = fill(static_cast<char*>(bytes));
      return Value(std::string_view(bytes, size));
    }
    char* data = nullptr;
    Value v = uninitialized_string(capacity, &data);
    v.set_string_size(fill(data));
    return v;
  }

  // Copies and moves are inline: containers are built and read by moving values in and out,
  // and a call for each of those would cost more than the copy of sixteen bytes itself.
  Value(const Value& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    if (heap()) payload()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Value(Value&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.raw_[0] = static_cast<unsigned char>(Type::Null);
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      // Take other's bytes before releasing: other may live inside the payload released here.
      alignas(8) unsigned char taken[sizeof raw_];
      std::memcpy(taken, other.raw_, sizeof raw_);
      other.raw_[0] = static_cast<unsigned char>(Type::Null);
      if (heap()) release();
      std::memcpy(raw_, taken, sizeof raw_);
    }
    return *this;
  }
  ~Value() {
    if (heap()) release();
  }

  Type type() const noexcept { return static_cast<Type>(raw_[0]); }
  bool is_null() const noexcept { return type() == Type::Null; }
  bool is_bool() const noexcept { return type() == Type::Bool; }
  bool is_number() const noexcept {
    Type t = type();
    return t == Type::Int || t == Type::UInt || t == Type::Double;
  }
  bool is_integer() const noexcept { return type() == Type::Int || type() == Type::UInt; }
  bool is_double() const noexcept { return type() == Type::Double; }
  bool is_string() const noexcept { return type() == Type::String; }
  bool is_array() const noexcept { return type() == Type::Array; }
  bool is_object() const noexcept { return type() == Type::Object; }

  // Typed access. The plain accessors return a neutral value (false, "", empty) for a value of
  // another type; the optional ones say whether the value is of that type and fits.
  bool as_bool() const noexcept { return is_bool() && raw_[8] != 0; }
  std::optional<bool> get_bool() const noexcept;
  std::optional<int64_t> get_i64() const noexcept;
  std::optional<uint64_t> get_u64() const noexcept;
  // Any number as a double (integers converted); nullopt for non-numbers.
  std::optional<double> get_f64() const noexcept;
  std::string_view as_string() const noexcept {
    if (!is_string()) return {};
    if (raw_[1] != kHeapString) return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
    return heap_string();
  }
  std::optional<std::string_view> get_string() const noexcept;
  const Array& as_array() const noexcept;
  const Object& as_object() const noexcept;

  // Member of an object, nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const noexcept;
  // Member or element; a shared null when absent.
  const Value& operator[](std::string_view key) const noexcept;
  const Value& operator[](const char* key) const noexcept { return (*this)[std::string_view(key)]; }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  const Value& operator[](I index) const noexcept {
    return at_index(static_cast<size_t>(index));
  }
  const Value& at_index(size_t index) const noexcept;
  // Number of elements or members; 0 for scalars.
  size_t size() const noexcept;

  // Mutable access, cloning a shared payload first (copy-on-write). The value must already hold
  // the type asked for.
  Array& array_mut();
  Object& object_mut();

  // True when both share one payload (copies of each other, not changed since).
  bool same_payload(const Value& other) const noexcept;
  // The address of a string, array or object payload (nullptr for inline values): stable for
  // the life of the payload, so it can key side tables about a parsed container.
  const void* payload_id() const noexcept { return heap() ? payload() : nullptr; }

  friend bool operator==(const Value& a, const Value& b) noexcept;

  static const Value& null_ref() noexcept;

 private:
  Value(int64_t v, int) noexcept;
  Value(uint64_t v, unsigned) noexcept;
  detail::Payload* payload() const noexcept {
    detail::Payload* p;
    std::memcpy(&p, raw_ + 8, sizeof p);
    return p;
  }
  bool heap() const noexcept {
    Type t = type();
    return t == Type::Array || t == Type::Object || (t == Type::String && raw_[1] == kHeapString);
  }
  void release() noexcept;
  // Release the elements of a container about to be destroyed, leaving nulls.
  static void release_items(Array& items) noexcept;
  static void release_members(Object& object) noexcept;
  std::string_view heap_string() const noexcept;
  // An inline string of n <= kInline bytes, the bytes after it zero: then two inline strings
  // order by their sixteen raw bytes read as big-endian words (see compare_strings).
  void set_inline(const char* s, size_t n) noexcept {
    std::memset(raw_, 0, sizeof raw_);
    raw_[0] = static_cast<unsigned char>(Type::String);
    raw_[1] = static_cast<unsigned char>(n);
    // Two overlapping fixed-size copies instead of a call for a copy of unknown size.
    unsigned char* d = raw_ + 2;
    if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
      d[0] = static_cast<unsigned char>(s[0]);
      d[n / 2] = static_cast<unsigned char>(s[n / 2]);
      d[n - 1] = static_cast<unsigned char>(s[n - 1]);
    }
  }
  void set_heap_string(std::string_view s);
  // Byte order of two strings, as std::string_view::compare.
  static int compare_strings(const Value& a, const Value& b) noexcept {
    if (a.raw_[1] != kHeapString && b.raw_[1] != kHeapString) {
      // Both inline: equal bytes up to the shorter length and zeros after it make the shorter
      // one compare below or equal, and the lengths settle that.
      uint64_t x, y;
      std::memcpy(&x, a.raw_ + 2, 8);
      std::memcpy(&y, b.raw_ + 2, 8);
      if (x == y) {
        std::memcpy(&x, a.raw_ + 8, 8);
        std::memcpy(&y, b.raw_ + 8, 8);
      }
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) {
          x = std::byteswap(x);
          y = std::byteswap(y);
        }
        return x < y ? -1 : 1;
      }
      return static_cast<int>(a.raw_[1]) - static_cast<int>(b.raw_[1]);
    }
    return a.as_string().compare(b.as_string());
  }
  static Value uninitialized_string(size_t size, char** data);
  static Value from_string_payload(detail::StringPayload* payload) noexcept;
  // Shortens a string made by uninitialized_string to its first `size` bytes.
  void set_string_size(size_t size) noexcept;

  static constexpr unsigned char kHeapString = 0xff;

  static constexpr size_t kInline = 14;
  // raw_[0]: type; inline string: raw_[1] length, raw_[2..15] bytes; otherwise the scalar or
  // payload pointer in raw_[8..15].
  alignas(8) unsigned char raw_[16];

  friend class StringBatch;
  friend class Object;
};

static_assert(sizeof(Value) == 16);

// Strings written in place, many of them into each allocation: the items of a large array of
// strings then cost an allocation and a release per block of them rather than one each, and
// lie in memory in the order they are written and read. Blocks are 64 KiB from the allocator,
// or for a large batch 2 MiB huge pages (see allocate_large). A block lives until the last of
// its strings is released, so batch strings that live and die together (the items of one
// array).
class StringBatch {
 public:
  // `count` strings of `bytes` bytes in all are expected; a hint that sizes the blocks.
  StringBatch(size_t count, size_t bytes) noexcept : expected_(count * 24 + bytes) {}
  ~StringBatch();
  StringBatch(const StringBatch&) = delete;
  StringBatch& operator=(const StringBatch&) = delete;

  // As Value::string_of_size, in the batch's current block.
  template <class Fill>
  Value string_of_size(size_t size, Fill&& fill) {
    if (size <= Value::kInline) return Value::string_of_size(size, std::forward<Fill>(fill));
    char* data = nullptr;
    Value v = take(size, &data);
    fill(data);
    return v;
  }

 private:
  Value take(size_t size, char** data);
  void open_block(size_t need);
  void close_block() noexcept;

  size_t expected_;  // bytes still expected, payload heads included
  detail::StringBlock* block_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t added_ = 0;  // strings handed out from the current block
  // A large batch maps its room at once, in huge pages, and cuts it into blocks of one huge
  // page each (each released on its own); these are the blocks not yet cut.
  char* region_next_ = nullptr;
  char* region_end_ = nullptr;
  bool region_tried_ = false;
};

// Memory for large buffers. Sizes of a few megabytes and up are mapped on their own, aligned
// to 2 MiB and with transparent huge pages asked for where the system has them: the first touch
// of each 4 KiB page of fresh memory is a page fault, and for buffers this size those faults
// cost more than filling them. Smaller sizes come from operator new. Free with the size given.
void* allocate_large(size_t bytes);
void deallocate_large(void* p, size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { deallocate_large(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

struct Member {
  Value key;  // always a string
  Value value;
  std::string_view name() const noexcept { return key.as_string(); }
};

// The members of an object, sorted by key bytes, keys unique.
class Object {
 public:
  Object() = default;
  // Builds from pairs in any order; on a repeated key the last one wins.
  Object(std::initializer_list<std::pair<std::string_view, Value>> members);
  static Object from_unsorted(std::vector<Member> members);

  const Value* find(std::string_view key) const noexcept;
  Value* find_mut(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Sets a member, replacing any value under the key.
  void insert_or_assign(std::string_view key, Value value);
  bool erase(std::string_view key);

  size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  auto begin() const noexcept { return members_.begin(); }
  auto end() const noexcept { return members_.end(); }
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  std::vector<Member>::const_iterator lower_bound(std::string_view key) const noexcept;
  static int compare_names(const Member& a, const Member& b) noexcept;
  std::vector<Member> members_;

  friend class Value;
};

}  // namespace keldrun::json
