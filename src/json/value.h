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
struct Member;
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
  Value() noexcept { set_words(0, 0); }  // all zero bytes: null
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept { set_scalar(Type::Bool, b ? 1 : 0); }
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) noexcept : Value(static_cast<int64_t>(v), 0) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) noexcept : Value(static_cast<uint64_t>(v), 0u) {}
  Value(double d) noexcept { set_scalar(Type::Double, std::bit_cast<uint64_t>(d)); }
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
  // An object value of `members`, given in any order and moved from (on a repeated key the
  // last one wins), built with a single allocation for the value and its members: the way
  // objects read from text are made. The members are left sorted, moved from, in their span.
  static Value object_from_unsorted(std::span<Member> members);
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
    other.set_words(0, 0);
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
      alignas(16) unsigned char taken[sizeof raw_];
      std::memcpy(taken, other.raw_, sizeof raw_);
      other.set_words(0, 0);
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
  bool as_bool() const noexcept { return is_bool() && word(1) != 0; }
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
  Value(int64_t v, int) noexcept {
    set_scalar(v >= 0 ? Type::UInt : Type::Int, static_cast<uint64_t>(v));
  }
  Value(uint64_t v, unsigned) noexcept { set_scalar(Type::UInt, v); }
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
  // A value is written whole, in one sixteen-byte store: it is mostly moved (read whole) soon
  // after it is made, and a read that spans several narrower writes still on their way to
  // memory waits for all of them to land, where a read within one write is served from it.
  uint64_t word(size_t i) const noexcept {
    uint64_t w;
    std::memcpy(&w, raw_ + 8 * i, 8);
    return w;
  }
  void set_words(uint64_t w0, uint64_t w1) noexcept {
    using Words = uint64_t __attribute__((vector_size(16)));
    const Words both = {w0, w1};
    std::memcpy(raw_, &both, sizeof raw_);
  }
  // The first word: the type in raw_[0], `second` in raw_[1], `rest` (up to six bytes, first
  // byte lowest) in raw_[2..7].
  static uint64_t first_word(Type t, unsigned char second, uint64_t rest = 0) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<uint64_t>(t) | uint64_t{second} << 8 | rest << 16;
    } else {
      return std::byteswap(static_cast<uint64_t>(t) | uint64_t{second} << 8 | rest << 16);
    }
  }
  void set_scalar(Type t, uint64_t bits) noexcept { set_words(first_word(t, 0), bits); }
  void set_pointer(Type t, unsigned char second, const void* p) noexcept {
    set_words(first_word(t, second), std::bit_cast<uintptr_t>(p));
  }
  // Up to eight bytes at s, the first lowest, without reading past them.
  static uint64_t load_le(const char* s, size_t n) noexcept {
    uint32_t a, b;
    if (n >= 8) {
      uint64_t w;
      std::memcpy(&w, s, 8);
      if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
      return w;
    }
    if (n >= 4) {
      // Two overlapping halves; where they overlap their bytes agree.
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      if constexpr (std::endian::native == std::endian::big) {
        a = std::byteswap(a);
        b = std::byteswap(b);
      }
      return uint64_t{a} | uint64_t{b} << (8 * (n - 4));
    }
    if (n == 0) return 0;
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(s[i])} << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
  }
  // An inline string of n <= kInline bytes, the bytes after it zero: then two inline strings
  // order by their words read as big-endian numbers (see compare_strings).
  void set_inline(const char* s, size_t n) noexcept {
    const uint64_t head = load_le(s, n < 8 ? n : 8);
    const uint64_t tail = n > 8 ? load_le(s + 8, n - 8) : 0;
    const uint64_t second = head >> 48 | tail << 16;  // bytes 6..13
    if constexpr (std::endian::native == std::endian::little) {
      set_words(first_word(Type::String, static_cast<unsigned char>(n), head & 0xffffffffffffu),
                second);
    } else {
      set_words(first_word(Type::String, static_cast<unsigned char>(n), head & 0xffffffffffffu),
                std::byteswap(second));
    }
  }
  void set_heap_string(std::string_view s);
  // Byte order of two strings, as std::string_view::compare.
  static int compare_strings(const Value& a, const Value& b) noexcept {
    if (a.raw_[1] != kHeapString && b.raw_[1] != kHeapString) {
      // Both inline: equal bytes up to the shorter length and zeros after it make the shorter
      // one compare below or equal, and the lengths settle that. Read big-endian, the first
      // word less its type and length bytes and then the second order as the bytes do.
      const auto big = [](uint64_t w) {
        if constexpr (std::endian::native == std::endian::little) return std::byteswap(w);
        return w;
      };
      uint64_t x = big(a.word(0)) << 16, y = big(b.word(0)) << 16;
      if (x == y) {
        x = big(a.word(1));
        y = big(b.word(1));
      }
      if (x != y) return x < y ? -1 : 1;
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
//
// An object read from text keeps its members in the room after the head of its value's payload
// (see Value::object_from_unsorted), so that it costs one allocation rather than two; it moves
// them to a vector of its own once a member is added, or when the object is moved elsewhere.
class Object {
 public:
  Object() = default;
  // Builds from pairs in any order; on a repeated key the last one wins.
  Object(std::initializer_list<std::pair<std::string_view, Value>> members);
  static Object from_unsorted(std::vector<Member> members);
  ~Object() { drop_room(); }
  Object(const Object& other) : owned_(other.begin(), other.end()) {}
  // Not noexcept: the members of an object in its payload's room are moved to a vector.
  Object(Object&& other) { take(other); }
  Object& operator=(const Object& other);
  Object& operator=(Object&& other);

  const Value* find(std::string_view key) const noexcept;
  Value* find_mut(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // Sets a member, replacing any value under the key.
  void insert_or_assign(std::string_view key, Value value);
  bool erase(std::string_view key);

  size_t size() const noexcept { return room_ != nullptr ? room_size_ : owned_.size(); }
  bool empty() const noexcept { return size() == 0; }
  const Member* begin() const noexcept { return room_ != nullptr ? room_ : owned_.data(); }
  const Member* end() const noexcept { return begin() + size(); }
  std::span<const Member> members() const noexcept { return {begin(), size()}; }

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  Member* data() noexcept { return const_cast<Member*>(begin()); }
  const Member* lower_bound(std::string_view key) const noexcept;
  static int compare_names(const Member& a, const Member& b) noexcept;
  // Sorts members by key, the last of each repeated key kept; returns how many remain first.
  static size_t sort_unique(Member* members, size_t n);
  // Moves other's members here (this holding none), leaving other empty.
  void take(Object& other);
  // Destroys the members held in a payload's room and stops using it.
  void drop_room() noexcept;

  std::vector<Member> owned_;  // the members, unless room_ is set
  Member* room_ = nullptr;     // members in the payload's room, owned_ then empty
  size_t room_size_ = 0;

  friend class Value;
};

}  // namespace keldrun::json
