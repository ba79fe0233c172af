#include "json/reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldrun::json {

Position position_at(std::string_view text, size_t offset) noexcept {
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, offset - line_start};
}

Error error_at(std::string_view text, size_t offset, std::string_view message) {
  Position p = position_at(text, offset);
  std::string out(message);
  out += " at line ";
  out += std::to_string(p.line);
  out += " column ";
  out += std::to_string(p.column);
  return Error{std::move(out)};
}

const ContainerSource* Document::source_of(const Value& container) const noexcept {
  const void* id = container.payload_id();
  if (id == nullptr || !(container.is_array() || container.is_object())) return nullptr;
  auto it = sources_.find(id);
  return it == sources_.end() ? nullptr : &it->second;
}

namespace {

// Bytes that end the fast scan of a string: the quote, the backslash, control characters and
// the first byte of any multi-byte sequence (validated separately).
constexpr bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline bool has_special8(uint64_t v) {
  uint64_t quote = v ^ (kOnes * '"');
  uint64_t slash = v ^ (kOnes * '\\');
  uint64_t zero_quote = (quote - kOnes) & ~quote;
  uint64_t zero_slash = (slash - kOnes) & ~slash;
  uint64_t control = v - kOnes * 0x20;  // borrows into the high bit for bytes below 0x20
  return ((zero_quote | zero_slash | control | v) & kHighs) != 0;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of `cp` at `out` and advances it.
void put_utf8(char*& out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

#if defined(__SSE2__)
// Bit i set where byte i of `v` is a quote or a backslash.
inline unsigned quote_or_slash16(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quote, slash)));
}
#endif

#if defined(__SSE2__)
// Bit i set where byte i of the sixteen at p is special.
inline unsigned special16(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  // The sign bits of v itself mark the bytes of 0x80 and above.
  return quote_or_slash16(v) | static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, v)));
}
#endif

// The first special byte at or after p, or end. Strings are most of a large document's bytes,
// so this runs sixteen bytes at a time with SSE2 where the target has it (every x86-64 does).
const unsigned char* skip_plain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned m = special16(p);
    if (m != 0) return p + std::countr_zero(m);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if (has_special8(v)) break;
    p += 8;
  }
  while (p != end && !is_special(*p)) ++p;
  return p;
}

// Where a string that holds an escape at `p` ends: its closing quote, or end when unclosed.
// Every escape is a backslash and one more byte before any quote or backslash can follow, so
// skipping those pairs finds the quote that the full reading stops at.
const unsigned char* find_string_end(const unsigned char* p, const unsigned char* end) {
  for (;;) {
#if defined(__SSE2__)
    while (end - p >= 16) {
      const unsigned m = quote_or_slash16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (m != 0) {
        p += std::countr_zero(m);
        break;
      }
      p += 16;
    }
#endif
    while (p != end && *p != '"' && *p != '\\') ++p;
    if (p == end || *p == '"') return p;
    if (end - p <= 2) return end;
    p += 2;
  }
}

// Length of the well-formed UTF-8 sequence starting at p (p < end, *p >= 0x80), 0 if malformed.
size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  size_t avail = static_cast<size_t>(end - p);
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 2) return 0;
    unsigned char c1 = p[1];
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // above U+10FFFF
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// The values and members of the containers still open while reading, kept from one reading to
// the next on each thread: most texts read are small (one streamed event each), and growing
// these afresh every time would cost several allocations per text.
struct Scratch {
  std::vector<Value> items;
  std::vector<Member> members;
  bool busy = false;
};

// Lends the thread's scratch, or a fresh one should a reading ever run inside another, and
// empties it afterwards, failed readings included. A scratch that grew large for one big text
// gives its room back rather than hold it for the life of the thread.
class ScratchLease {
 public:
  ScratchLease() : scratch_(shared().busy ? own_ : shared()) { scratch_.busy = true; }
  ~ScratchLease() {
    constexpr size_t kKeep = 1024;
    scratch_.items.clear();
    scratch_.members.clear();
    if (scratch_.items.capacity() > kKeep) scratch_.items = {};
    if (scratch_.members.capacity() > kKeep) scratch_.members = {};
    scratch_.busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const noexcept { return scratch_; }

 private:
  static Scratch& shared() {
    thread_local Scratch scratch;
    return scratch;
  }
  Scratch own_;
  Scratch& scratch_;
};

struct NoTrack {
  static constexpr bool kOn = false;
};
struct Track {
  static constexpr bool kOn = true;
};

template <class Mode>
class Parser {
 public:
  Parser(std::string_view text, std::unordered_map<const void*, ContainerSource>* sources,
         Scratch& scratch)
      : items_(scratch.items),
        members_(scratch.members),
        text_(text),
        begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()),
        sources_(sources) {}

  bool parse_root(Value& out, size_t& root_begin, size_t& root_end) {
    skip_ws();
    root_begin = offset();
    if (!parse_value(out)) return false;
    root_end = offset();
    skip_ws();
    if (p_ != end_) return fail(offset() + 1, "trailing characters");
    return true;
  }

  Error take_error() { return std::move(*error_); }

 private:
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

  bool fail(size_t at, std::string_view message) {
    error_ = error_at(text_, at, message);
    return false;
  }
  // An error about the byte under the cursor (counted as read).
  bool fail_peek(std::string_view message) { return fail(std::min(offset() + 1, text_.size()), message); }
  // An error after what has been read so far.
  bool fail_here(std::string_view message) { return fail(offset(), message); }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool parse_value(Value& out) {
    if (p_ != end_ && *p_ == '{') return parse_object(out);
    if (p_ != end_ && *p_ == '[') return parse_array(out);
    return parse_scalar(out);
  }

  // Any value but a container. Inline in the loops of containers, so that their items cost no
  // call unless they are containers themselves (which recurse).
  [[gnu::always_inline]] bool parse_scalar(Value& out) {
    if (p_ != end_ && *p_ == '"') {
      ++p_;
      return parse_string(out);
    }
    return parse_other_scalar(out);
  }

  bool parse_other_scalar(Value& out) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    switch (*p_) {
      case 't':
        return parse_literal("true", Value(true), out);
      case 'f':
        return parse_literal("false", Value(false), out);
      case 'n':
        return parse_literal("null", Value(), out);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(out);
      default:
        return fail_peek("expected value");
    }
  }

  bool parse_literal(std::string_view word, Value v, Value& out) {
    if (static_cast<size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      out = std::move(v);
      return true;
    }
    ++p_;
    for (size_t i = 1; i < word.size(); ++i) {
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (*p_ != static_cast<unsigned char>(word[i])) {
        ++p_;
        return fail_here("expected ident");
      }
      ++p_;
    }
    out = std::move(v);
    return true;
  }

  bool enter() {
    if (++depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
    return true;
  }

  bool parse_array(Value& out) {
    if (!enter()) return false;
    size_t open = offset();
    ++p_;
    const size_t mark = items_.size();
    std::vector<ItemSource> spans;
    skip_ws();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        const size_t item_begin = offset();
        // Scalars are read in place; a container is read aside, as reading it grows the stack.
        items_.emplace_back();
        if (p_ != end_ && (*p_ == '{' || *p_ == '[')) {
          Value item;
          if (!parse_value(item)) return false;
          items_.back() = std::move(item);
        } else if (!parse_scalar(items_.back())) {
          return false;
        }
        if constexpr (Mode::kOn) spans.push_back({item_begin, offset()});
        skip_ws();
        if (p_ == end_) return fail_here("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ != end_ && *p_ == ']') return fail_peek("trailing comma");
          continue;
        }
        if (*p_ == ']') {
          ++p_;
          break;
        }
        return fail_peek("expected `,` or `]`");
      }
    }
    (void)open;
    Array arr(std::make_move_iterator(items_.begin() + static_cast<ptrdiff_t>(mark)),
              std::make_move_iterator(items_.end()));
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(mark), items_.end());
    out = Value(std::move(arr));
    if constexpr (Mode::kOn) {
      ContainerSource& src = (*sources_)[out.payload_id()];
      src.items = std::move(spans);
      src.close = offset();
    }
    --depth_;
    return true;
  }

  bool parse_object(Value& out) {
    if (!enter()) return false;
    ++p_;
    const size_t mark = members_.size();
    std::vector<MemberSource> sources;
    skip_ws();
    if (p_ == end_) return fail_peek("EOF while parsing an object");
    if (*p_ == '}') {
      ++p_;
    } else {
      for (;;) {
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing an object");
        if (*p_ != '"') {
          if (*p_ == '}') return fail_peek("trailing comma");
          return fail_peek("key must be a string");
        }
        ++p_;
        // Read in place on the stack, as for array items.
        members_.emplace_back();
        if (!parse_string(members_.back().key)) return false;
        const size_t key_end = offset();
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing an object");
        if (*p_ != ':') return fail_peek("expected `:`");
        ++p_;
        skip_ws();
        const size_t value_begin = offset();
        if (p_ != end_ && (*p_ == '{' || *p_ == '[')) {
          Value value;
          if (!parse_value(value)) return false;
          members_.back().value = std::move(value);
        } else if (!parse_scalar(members_.back().value)) {
          return false;
        }
        if constexpr (Mode::kOn) {
          const Member& m = members_.back();
          sources.push_back(MemberSource{m.key, m.value, key_end, value_begin, offset()});
        }
        skip_ws();
        if (p_ == end_) return fail_peek("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == '}') {
          ++p_;
          break;
        }
        return fail_peek("expected `,` or `}`");
      }
    }
    out = Value::object_from_unsorted(std::span<Member>(members_).subspan(mark));
    members_.erase(members_.begin() + static_cast<ptrdiff_t>(mark), members_.end());
    if constexpr (Mode::kOn) {
      ContainerSource& src = (*sources_)[out.payload_id()];
      src.members = std::move(sources);
      src.close = offset();
    }
    --depth_;
    return true;
  }

  // Called with the cursor just past the opening quote.
  [[gnu::always_inline]] bool parse_string(Value& out) {
    const unsigned char* start = p_;
#if defined(__SSE2__)
    // Most strings (keys above all) are short and plain: closed within the next sixteen bytes.
    if (end_ - start >= 16) {
      const unsigned m = special16(start);
      if (m != 0) {
        const auto n = static_cast<size_t>(std::countr_zero(m));
        if (start[n] == '"') {
          out = Value(std::string_view(reinterpret_cast<const char*>(start), n));
          p_ = start + n + 1;
          return true;
        }
      }
    }
#endif
    return parse_string_rest(start, out);
  }

  [[gnu::noinline]] bool parse_string_rest(const unsigned char* start, Value& out) {
    // A text without escapes becomes the value directly.
    for (;;) {
      p_ = skip_plain(p_, end_);
      if (p_ == end_) return fail_here("EOF while parsing a string");
      const unsigned char c = *p_;
      if (c == '"') {
        out = Value(std::string_view(reinterpret_cast<const char*>(start),
                                     static_cast<size_t>(p_ - start)));
        ++p_;
        return true;
      }
      if (c == '\\') return parse_escaped_string(start, out);
      if (c < 0x20) {
        ++p_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      const size_t n = utf8_sequence(p_, end_);
      if (n == 0) {
        ++p_;
        return fail_here("invalid unicode code point");
      }
      p_ += n;
    }
  }

  // The rest of a string from its first escape (under the cursor), decoded straight into the
  // value: escapes only shrink a text, so its raw bytes up to the closing quote bound its size.
  bool parse_escaped_string(const unsigned char* start, Value& out) {
    const unsigned char* close = find_string_end(p_, end_);
    bool ok = false;
    Value v = Value::string_of_capacity(static_cast<size_t>(close - start), [&](char* buf) {
      // Each byte written stands for at least one byte read, so it stays within the bound.
      char* d = buf;
      std::memcpy(d, start, static_cast<size_t>(p_ - start));
      d += p_ - start;
      for (;;) {
        const unsigned char* run = p_;
        p_ = skip_plain(p_, end_);
        std::memcpy(d, run, static_cast<size_t>(p_ - run));
        d += p_ - run;
        if (p_ == end_) {
          fail_here("EOF while parsing a string");
          break;
        }
        const unsigned char c = *p_;
        if (c == '"') {
          ++p_;
          ok = true;
          break;
        }
        if (c == '\\') {
          ++p_;
          if (!parse_escape(d)) break;
          continue;
        }
        if (c < 0x20) {
          ++p_;
          fail_here("control character (\\u0000-\\u001F) found while parsing a string");
          break;
        }
        const size_t n = utf8_sequence(p_, end_);
        if (n == 0) {
          ++p_;
          fail_here("invalid unicode code point");
          break;
        }
        std::memcpy(d, p_, n);
        d += n;
        p_ += n;
      }
      return static_cast<size_t>(d - buf);
    });
    if (!ok) return false;
    out = std::move(v);
    return true;
  }

  bool parse_hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      int d = hex_digit(*p_);
      ++p_;
      if (d < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool parse_escape(char*& d) {
    if (p_ == end_) return fail_here("EOF while parsing a string");
    unsigned char c = *p_++;
    switch (c) {
      case '"':
        *d++ = '"';
        return true;
      case '\\':
        *d++ = '\\';
        return true;
      case '/':
        *d++ = '/';
        return true;
      case 'b':
        *d++ = '\b';
        return true;
      case 'f':
        *d++ = '\f';
        return true;
      case 'n':
        *d++ = '\n';
        return true;
      case 'r':
        *d++ = '\r';
        return true;
      case 't':
        *d++ = '\t';
        return true;
      case 'u':
        break;
      default:
        return fail_here("invalid escape");
    }
    uint32_t cp;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return fail_here("EOF while parsing a string");
      if (*p_ != '\\') {
        ++p_;
        return fail_here("unexpected end of hex escape");
      }
      ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a string");
      if (*p_ != 'u') {
        ++p_;
        return fail_here("unexpected end of hex escape");
      }
      ++p_;
      uint32_t low;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(d, cp);
    return true;
  }

  bool parse_number(Value& out) {
    const unsigned char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return fail_here("EOF while parsing a value");
    const unsigned char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return fail_peek("invalid number");
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return fail_peek("invalid number");
    }
    const unsigned char* int_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_here("EOF while parsing a value");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail_peek("invalid number");
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (!is_float) {
      uint64_t mag = 0;
      bool overflow = false;
      for (const unsigned char* q = int_start; q != int_end; ++q) {
        uint64_t d = static_cast<uint64_t>(*q - '0');
        if (mag > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        mag = mag * 10 + d;
      }
      if (!overflow) {
        if (!negative) {
          out = Value(mag);
          return true;
        }
        // "-0" has no integer form: it reads as the double -0.0, keeping its sign.
        if (mag == 0) {
          out = Value(-0.0);
          return true;
        }
        if (mag <= static_cast<uint64_t>(INT64_MAX) + 1) {
          out = Value(mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                  : -static_cast<int64_t>(mag));
          return true;
        }
      }
      // Integers beyond 64 bits read as doubles.
    }
    return parse_double(start, out);
  }

  bool parse_double(const unsigned char* start, Value& out) {
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      if (magnitude_exponent(first, last) < 0) {
        out = Value(*first == '-' ? -0.0 : 0.0);
        return true;
      }
      return fail_here("number out of range");
    }
    if (r.ec != std::errc() || r.ptr != last) return fail_here("invalid number");
    out = Value(d);
    return true;
  }

  // Decimal exponent of the first significant digit of a number text (rough: used only to tell
  // an underflow from an overflow).
  static long long magnitude_exponent(const char* p, const char* end) {
    if (p != end && *p == '-') ++p;
    long long lead = 0;  // digits before the point, leading zeros skipped
    long long zeros_after_point = 0;
    bool seen_digit = false;
    bool after_point = false;
    long long exp = 0;
    for (; p != end; ++p) {
      char c = *p;
      if (c == '.') {
        after_point = true;
      } else if (c == 'e' || c == 'E') {
        ++p;
        bool neg = false;
        if (p != end && (*p == '+' || *p == '-')) neg = *p++ == '-';
        for (; p != end; ++p) {
          if (exp < 1'000'000'000) exp = exp * 10 + (*p - '0');
        }
        if (neg) exp = -exp;
        break;
      } else if (!seen_digit) {
        if (c != '0') {
          seen_digit = true;
          if (!after_point) ++lead;
        } else if (after_point) {
          ++zeros_after_point;
        }
      } else if (!after_point) {
        ++lead;
      }
    }
    if (!seen_digit) return -1;
    return (lead > 0 ? lead - 1 : -(zeros_after_point + 1)) + exp;
  }

  std::vector<Value>& items_;
  std::vector<Member>& members_;
  std::string_view text_;
  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::unordered_map<const void*, ContainerSource>* sources_;
  int depth_ = 0;
  std::optional<Error> error_;
};

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  ScratchLease scratch;
  Parser<NoTrack> parser(text, nullptr, *scratch);
  Value out;
  size_t b = 0, e = 0;
  if (!parser.parse_root(out, b, e)) return std::unexpected(parser.take_error());
  return out;
}

std::expected<std::shared_ptr<const Document>, Error> parse_document(std::string_view text) {
  auto doc = std::make_shared<Document>();
  doc->text_.assign(text);
  ScratchLease scratch;
  Parser<Track> parser(doc->text_, &doc->sources_, *scratch);
  if (!parser.parse_root(doc->root_, doc->root_begin_, doc->root_end_)) {
    return std::unexpected(parser.take_error());
  }
  return doc;
}

}  // namespace keldrun::json
