#include "json/value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace keldrun::json {

namespace detail {

// The head of an allocation shared by the strings of a StringBatch.
struct StringBlock {
  std::atomic<size_t> live;  // strings not yet released, plus the batch's own hold
  size_t mapped;             // 0: from operator new; else the size of its own mapping
};

void free_block(StringBlock* block) noexcept;

// block_offset of a large string in a mapping of its own (block offsets are multiples of 8):
// the mapping starts kMappedHead bytes before the payload with its size.
constexpr uint32_t kMappedString = 1;
constexpr size_t kMappedHead = 16;
void free_mapped(StringPayload* s) noexcept;

struct StringPayload : Payload {
  // 0 when the string owns its allocation from operator new, kMappedString when it owns a
  // mapping, otherwise its distance in bytes from the head of the StringBlock it lives in (a
  // multiple of 8, never 0: the head comes first).
  uint32_t block_offset = 0;
  size_t size;
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }

  static StringPayload* make(std::string_view s) {
    StringPayload* p = make_uninitialized(s.size());
    std::memcpy(p->data(), s.data(), s.size());
    return p;
  }
  static StringPayload* make_uninitialized(size_t size);
};

struct ArrayPayload : Payload {
  Array items;
};

// Allocated with room for its members after it when made by Value::object_from_unsorted, so
// always freed with ::operator delete after its destructor.
struct ObjectPayload : Payload {
  Object members;
  Member* room() noexcept { return reinterpret_cast<Member*>(this + 1); }
};
static_assert(sizeof(ObjectPayload) % alignof(Member) == 0);

}  // namespace detail

namespace {

template <class T>
T load(const unsigned char* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void store(unsigned char* p, T v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

const Array kEmptyArray;
const Object kEmptyObject;

}  // namespace

void Value::set_heap_string(std::string_view s) {
  set_pointer(Type::String, kHeapString, detail::StringPayload::make(s));
}

// Only for sizes above kInline (the callers keep shorter ones inline), so that `data` points
// into the payload and not into a Value that may be moved.
Value Value::uninitialized_string(size_t size, char** data) {
  Value v;
  detail::StringPayload* p = detail::StringPayload::make_uninitialized(size);
  v.set_pointer(Type::String, kHeapString, p);
  *data = p->data();
  return v;
}

Value Value::from_string_payload(detail::StringPayload* payload) noexcept {
  Value v;
  v.set_pointer(Type::String, kHeapString, payload);
  return v;
}

void Value::set_string_size(size_t size) noexcept {
  auto* p = static_cast<detail::StringPayload*>(payload());
  if (size >= p->size) return;
  if (size > kInline) {
    p->size = size;
    return;
  }
  // Short enough to live inline, as every string of this size does.
  unsigned char bytes[kInline];
  std::memcpy(bytes, p->data(), size);
  release();
  set_inline(reinterpret_cast<const char*>(bytes), size);
}

Value::Value(Array items) {
  auto* p = new detail::ArrayPayload();
  p->items = std::move(items);
  set_pointer(Type::Array, 0, p);
}

Value::Value(Object members) {
  auto* p = new (::operator new(sizeof(detail::ObjectPayload))) detail::ObjectPayload();
  p->members.take(members);
  set_pointer(Type::Object, 0, p);
}

Value Value::object_from_unsorted(std::span<Member> members) {
  const size_t n = Object::sort_unique(members.data(), members.size());
  if (n > (SIZE_MAX - sizeof(detail::ObjectPayload)) / sizeof(Member)) throw std::bad_alloc();
  auto* p = new (::operator new(sizeof(detail::ObjectPayload) + n * sizeof(Member)))
      detail::ObjectPayload();
  Member* room = p->room();
  for (size_t i = 0; i < n; ++i) new (room + i) Member(std::move(members[i]));
  p->members.room_ = room;
  p->members.room_size_ = n;
  Value v;
  v.set_pointer(Type::Object, 0, p);
  return v;
}

// Releasing changes the count in each payload, an atomic change that waits for its cache line
// before anything after it runs: one at a time, the payloads of a large container would cost a
// cache miss each. Asking for the payloads a few items ahead overlaps those misses.
constexpr size_t kReleaseAhead = 8;

void Value::release_items(Array& items) noexcept {
  const size_t n = items.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kReleaseAhead < n) __builtin_prefetch(items[i + kReleaseAhead].payload_id(), 1);
    if (items[i].heap()) {
      items[i].release();
      items[i].raw_[0] = static_cast<unsigned char>(Type::Null);
    }
  }
}

void Value::release_members(Object& object) noexcept {
  Member* members = object.data();
  const size_t n = object.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kReleaseAhead < n) {
      __builtin_prefetch(members[i + kReleaseAhead].key.payload_id(), 1);
      __builtin_prefetch(members[i + kReleaseAhead].value.payload_id(), 1);
    }
    for (Value* v : {&members[i].key, &members[i].value}) {
      if (v->heap()) {
        v->release();
        v->raw_[0] = static_cast<unsigned char>(Type::Null);
      }
    }
  }
}

void Value::release() noexcept {
  if (!heap()) return;
  detail::Payload* p = payload();
  // A count of one is this value's own hold, which no other thread can copy while this one
  // releases it: the last holder frees without the cost of an atomic decrement.
  if (p->refs.load(std::memory_order_acquire) != 1 &&
      p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  switch (type()) {
    case Type::String: {
      auto* s = static_cast<detail::StringPayload*>(p);
      const uint32_t block_offset = s->block_offset;
      s->~StringPayload();
      if (block_offset == 0) {
        ::operator delete(s);
      } else if (block_offset == detail::kMappedString) {
        detail::free_mapped(s);
      } else {
        auto* block =
            reinterpret_cast<detail::StringBlock*>(reinterpret_cast<char*>(s) - block_offset);
        if (block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) detail::free_block(block);
      }
      break;
    }
    case Type::Array: {
      auto* a = static_cast<detail::ArrayPayload*>(p);
      release_items(a->items);
      delete a;
      break;
    }
    case Type::Object: {
      auto* o = static_cast<detail::ObjectPayload*>(p);
      release_members(o->members);
      o->~ObjectPayload();
      ::operator delete(o);
      break;
    }
    default:
      break;
  }
  raw_[0] = static_cast<unsigned char>(Type::Null);
}

std::optional<bool> Value::get_bool() const noexcept {
  if (!is_bool()) return std::nullopt;
  return word(1) != 0;
}

std::optional<int64_t> Value::get_i64() const noexcept {
  if (type() == Type::Int) return load<int64_t>(raw_ + 8);
  if (type() == Type::UInt) {
    uint64_t u = load<uint64_t>(raw_ + 8);
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::get_u64() const noexcept {
  if (type() == Type::UInt) return load<uint64_t>(raw_ + 8);
  return std::nullopt;
}

std::optional<double> Value::get_f64() const noexcept {
  switch (type()) {
    case Type::Int:
      return static_cast<double>(load<int64_t>(raw_ + 8));
    case Type::UInt:
      return static_cast<double>(load<uint64_t>(raw_ + 8));
    case Type::Double:
      return load<double>(raw_ + 8);
    default:
      return std::nullopt;
  }
}

std::string_view Value::heap_string() const noexcept {
  auto* s = static_cast<const detail::StringPayload*>(payload());
  return {s->data(), s->size};
}

std::optional<std::string_view> Value::get_string() const noexcept {
  if (!is_string()) return std::nullopt;
  return as_string();
}

const Array& Value::as_array() const noexcept {
  if (!is_array()) return kEmptyArray;
  return static_cast<const detail::ArrayPayload*>(payload())->items;
}

const Object& Value::as_object() const noexcept {
  if (!is_object()) return kEmptyObject;
  return static_cast<const detail::ObjectPayload*>(payload())->members;
}

const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  return as_object().find(key);
}

const Value& Value::null_ref() noexcept {
  static const Value kNull;
  return kNull;
}

const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* v = find(key);
  return v ? *v : null_ref();
}

const Value& Value::at_index(size_t index) const noexcept {
  const Array& a = as_array();
  return index < a.size() ? a[index] : null_ref();
}

size_t Value::size() const noexcept {
  if (is_array()) return as_array().size();
  if (is_object()) return as_object().size();
  return 0;
}

Array& Value::array_mut() {
  if (!is_array()) throw std::logic_error("json value is not an array");
  auto* p = static_cast<detail::ArrayPayload*>(payload());
  if (p->refs.load(std::memory_order_acquire) != 1) {
    *this = Value(Array(p->items));
    p = static_cast<detail::ArrayPayload*>(payload());
  }
  return p->items;
}

Object& Value::object_mut() {
  if (!is_object()) throw std::logic_error("json value is not an object");
  auto* p = static_cast<detail::ObjectPayload*>(payload());
  if (p->refs.load(std::memory_order_acquire) != 1) {
    *this = Value(Object(p->members));
    p = static_cast<detail::ObjectPayload*>(payload());
  }
  return p->members;
}

bool Value::same_payload(const Value& other) const noexcept {
  return heap() && other.heap() && type() == other.type() && payload() == other.payload();
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null:
      return true;
    case Type::Bool:
      return a.as_bool() == b.as_bool();
    case Type::Int:
      return a.get_i64() == b.get_i64();
    case Type::UInt:
      return a.get_u64() == b.get_u64();
    case Type::Double:
      return *a.get_f64() == *b.get_f64();
    case Type::String:
      return a.as_string() == b.as_string();
    case Type::Array:
      return a.same_payload(b) || a.as_array() == b.as_array();
    case Type::Object:
      return a.same_payload(b) || a.as_object() == b.as_object();
  }
  return false;
}

// ---- Object ----

Object::Object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  std::vector<Member> list;
  list.reserve(members.size());
  for (const auto& [k, v] : members) list.push_back(Member{Value(k), v});
  *this = from_unsorted(std::move(list));
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Object& Object::operator=(Object&& other) {
  if (this != &other) {
    // Take other's members before dropping these: other may live inside one of them.
    Object taken(std::move(other));
    drop_room();
    owned_ = std::move(taken.owned_);
  }
  return *this;
}

void Object::take(Object& other) {
  if (other.room_ == nullptr) {
    owned_ = std::move(other.owned_);
    return;
  }
  owned_.reserve(other.room_size_);
  for (size_t i = 0; i < other.room_size_; ++i) owned_.push_back(std::move(other.room_[i]));
  other.drop_room();
}

void Object::drop_room() noexcept {
  if (room_ == nullptr) return;
  std::destroy_n(room_, room_size_);
  room_ = nullptr;
  room_size_ = 0;
}

namespace {

// Up to this many members are sorted in place by insertion, without the buffer a stable sort
// allocates: parsed objects are mostly small, and there one allocation costs more than the
// sort itself.
constexpr size_t kInsertionSortMax = 32;

}  // namespace

int Object::compare_names(const Member& a, const Member& b) noexcept {
  return Value::compare_strings(a.key, b.key);
}

size_t Object::sort_unique(Member* members, size_t n) {
  bool repeats = false;
  if (n <= kInsertionSortMax) {
    // Stable: a member moves only past strictly greater keys, so among equal keys the later one
    // stays last and wins. Each insertion lands right after the greatest key not above its own,
    // so a repeated key is seen there; keys already in order cost one comparison each.
    for (size_t i = 1; i < n; ++i) {
      int c = compare_names(members[i - 1], members[i]);
      if (c <= 0) {
        repeats |= c == 0;
        continue;
      }
      Member moving = std::move(members[i]);
      size_t j = i;
      do {
        members[j] = std::move(members[j - 1]);
        --j;
      } while (j > 0 && (c = compare_names(members[j - 1], moving)) > 0);
      repeats |= j > 0 && c == 0;
      members[j] = std::move(moving);
    }
  } else {
    for (size_t i = 1; i < n; ++i) {
      if (compare_names(members[i - 1], members[i]) >= 0) {
        repeats = true;  // possibly: sorted below, then checked for equal neighbours
        break;
      }
    }
    if (repeats) {
      // Stable, so that among equal keys the later one stays last and wins.
      std::stable_sort(members, members + n, [](const Member& a, const Member& b) {
        return compare_names(a, b) < 0;
      });
    }
  }
  if (!repeats) return n;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (out > 0 && compare_names(members[out - 1], members[i]) == 0) {
      members[out - 1].value = std::move(members[i].value);
    } else {
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
  }
  return out;
}

Object Object::from_unsorted(std::vector<Member> members) {
  const size_t kept = sort_unique(members.data(), members.size());
  members.erase(members.begin() + static_cast<ptrdiff_t>(kept), members.end());
  Object o;
  o.owned_ = std::move(members);
  return o;
}

const Member* Object::lower_bound(std::string_view key) const noexcept {
  return std::lower_bound(begin(), end(), key,
                          [](const Member& m, std::string_view k) { return m.name() < k; });
}

const Value* Object::find(std::string_view key) const noexcept {
  const Member* it = lower_bound(key);
  if (it != end() && it->name() == key) return &it->value;
  return nullptr;
}

Value* Object::find_mut(std::string_view key) noexcept {
  return const_cast<Value*>(find(key));
}

void Object::insert_or_assign(std::string_view key, Value value) {
  const Member* it = lower_bound(key);
  const size_t at = static_cast<size_t>(it - begin());
  if (it != end() && it->name() == key) {
    data()[at].value = std::move(value);
    return;
  }
  if (room_ != nullptr) {
    // The room holds only the members the object was made with: a new one needs a vector.
    Object moved;
    moved.owned_.reserve(room_size_ + 1);
    moved.take(*this);
    owned_ = std::move(moved.owned_);
  }
  owned_.insert(owned_.begin() + static_cast<ptrdiff_t>(at),
                Member{Value(key), std::move(value)});
}

bool Object::erase(std::string_view key) {
  const Member* it = lower_bound(key);
  if (it == end() || it->name() != key) return false;
  const size_t at = static_cast<size_t>(it - begin());
  if (room_ == nullptr) {
    owned_.erase(owned_.begin() + static_cast<ptrdiff_t>(at));
    return true;
  }
  std::move(room_ + at + 1, room_ + room_size_, room_ + at);
  --room_size_;
  std::destroy_at(room_ + room_size_);
  return true;
}

bool operator==(const Object& a, const Object& b) noexcept {
  if (a.size() != b.size()) return false;
  const Member* x = a.begin();
  const Member* y = b.begin();
  for (size_t i = 0; i < a.size(); ++i) {
    if (x[i].name() != y[i].name() || !(x[i].value == y[i].value)) {
      return false;
    }
  }
  return true;
}

// ---- Large buffers ----

namespace {

// AddressSanitizer watches only what the ordinary allocator hands out; in sanitizer builds the
// large buffers come from it too, so out-of-bounds use and leaks of them are reported like any
// other.
#if defined(__SANITIZE_ADDRESS__)
#define KELDRUN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDRUN_ASAN 1
#endif
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(KELDRUN_ASAN)
constexpr bool kHugePages = true;
#else
constexpr bool kHugePages = false;
#endif
constexpr size_t kHugePage = size_t{2} << 20;
// Below this, the up to one huge page that rounding may waste would matter.
constexpr size_t kLarge = 2 * kHugePage;
// Above this, rounding up would overflow; no such request can be met anyway.
constexpr size_t kMaxMapped = size_t{1} << 60;

size_t huge_rounded(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// A mapping of `size` bytes (a multiple of kHugePage) aligned to kHugePage, with huge pages
// asked for; nullptr when the system cannot map it.
void* map_huge(size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const size_t span = size + kHugePage;  // room to align the start
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  // Give back what lies before and after the aligned stretch.
  if (aligned > start) munmap(mapped, aligned - start);
  if (aligned + size < start + span)
    munmap(reinterpret_cast<void*>(aligned + size), start + span - aligned - size);
  // Only advice: with no huge page to spare, the kernel uses small ones.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
#else
  (void)size;
  return nullptr;
#endif
}

void unmap_huge(void* p, size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  munmap(p, size);
#else
  (void)p;
  (void)size;
#endif
}

}  // namespace

void* allocate_large(size_t bytes) {
  if (bytes > kMaxMapped) throw std::bad_alloc();
  if (kHugePages && bytes >= kLarge) {
    if (void* p = map_huge(huge_rounded(bytes))) return p;
    throw std::bad_alloc();
  }
  return ::operator new(bytes);
}

void deallocate_large(void* p, size_t bytes) noexcept {
  if (kHugePages && bytes >= kLarge) {
    unmap_huge(p, huge_rounded(bytes));
    return;
  }
  ::operator delete(p);
}

namespace detail {

StringPayload* StringPayload::make_uninitialized(size_t size) {
  static_assert(sizeof(StringPayload) == 16);
  if (size > kMaxMapped) throw std::bad_alloc();
  const size_t bytes = sizeof(StringPayload) + size;
  if (kHugePages && bytes >= kLarge) {
    const size_t mapped = huge_rounded(kMappedHead + bytes);
    if (auto* mem = static_cast<char*>(map_huge(mapped))) {
      std::memcpy(mem, &mapped, sizeof mapped);
      auto* p = new (mem + kMappedHead) StringPayload();
      p->block_offset = kMappedString;
      p->size = size;
      return p;
    }
  }
  auto* p = new (::operator new(bytes)) StringPayload();
  p->size = size;
  return p;
}

void free_mapped(StringPayload* s) noexcept {
  char* mem = reinterpret_cast<char*>(s) - kMappedHead;
  size_t mapped;
  std::memcpy(&mapped, mem, sizeof mapped);
  unmap_huge(mem, mapped);
}

void free_block(StringBlock* block) noexcept {
  const size_t mapped = block->mapped;
  block->~StringBlock();
  if (mapped != 0) {
    unmap_huge(block, mapped);
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail

// ---- StringBatch ----

namespace {

// The batch holds its current block with this many counts, so that strings released while it
// still adds to the block can never bring the count to zero; it gives back what it did not
// hand out when it moves on.
constexpr size_t kBatchHold = size_t{1} << 62;
constexpr size_t kBlockHead = 16;  // the StringBlock, rounded up to keep payloads aligned
// Below the allocator's smallest threshold for serving a request with a fresh mapping.
constexpr size_t kBlockSize = 64 * 1024;
// Larger strings get allocations of their own rather than leave much of a block unused.
constexpr size_t kMaxBatched = kBlockSize / 8;

size_t entry_size(size_t size) { return (sizeof(detail::StringPayload) + size + 7) & ~size_t{7}; }

}  // namespace

StringBatch::~StringBatch() {
  close_block();
  if (region_next_ != region_end_)
    unmap_huge(region_next_, static_cast<size_t>(region_end_ - region_next_));
}

void StringBatch::close_block() noexcept {
  if (block_ == nullptr) return;
  const size_t unused = kBatchHold - added_;
  if (block_->live.fetch_sub(unused, std::memory_order_acq_rel) == unused)
    detail::free_block(block_);
  block_ = nullptr;
  next_ = end_ = nullptr;
  added_ = 0;
}

void StringBatch::open_block(size_t need) {
  static_assert(sizeof(detail::StringBlock) <= kBlockHead);
  static_assert(alignof(detail::StringPayload) <= 8);
  close_block();
  if (!region_tried_ && kHugePages && expected_ >= kLarge) {
    region_tried_ = true;
    // Some room over the expectation: blocks end with room too small for the next string.
    const size_t size = huge_rounded(expected_ + expected_ / 64);
    if (auto* region = static_cast<char*>(map_huge(size))) {
      region_next_ = region;
      region_end_ = region + size;
    }
  }
  char* mem;
  size_t room, mapped = 0;
  if (region_next_ != region_end_) {
    mem = region_next_;
    room = mapped = kHugePage;
    region_next_ += kHugePage;
  } else {
    room = kBlockHead + std::clamp(expected_, need, kBlockSize - kBlockHead);
    mem = static_cast<char*>(::operator new(room));
  }
  block_ = new (mem) detail::StringBlock{kBatchHold, mapped};
  next_ = mem + kBlockHead;
  end_ = mem + room;
}

Value StringBatch::take(size_t size, char** data) {
  const size_t need = entry_size(size);
  if (need > kMaxBatched) return Value::uninitialized_string(size, data);
  if (static_cast<size_t>(end_ - next_) < need) open_block(need);
  auto* p = new (next_) detail::StringPayload();
  p->size = size;
  p->block_offset = static_cast<uint32_t>(next_ - reinterpret_cast<char*>(block_));
  next_ += need;
  ++added_;
  expected_ = expected_ > need ? expected_ - need : 0;
  *data = p->data();
  return Value::from_string_payload(p);
}

}  // namespace keldrun::json
