#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldrun::json {

namespace {

// 0: copy; otherwise the character after the backslash ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// Scanning for bytes that must be escaped is the writer's hot loop on large texts: sixteen bytes
// at a time with SSE2 where the target has it (every x86-64 does), eight at a time otherwise.
#if !defined(__SSE2__)
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline bool needs_escape8(uint64_t v) {
  uint64_t quote = v ^ (kOnes * '"');
  uint64_t slash = v ^ (kOnes * '\\');
  uint64_t zero_quote = (quote - kOnes) & ~quote;
  uint64_t zero_slash = (slash - kOnes) & ~slash;
  uint64_t control = (v - kOnes * 0x20) & ~v;  // bytes below 0x20 (ASCII or not, no false misses)
  return ((zero_quote | zero_slash | control) & kHighs) != 0;
}
#endif

#if defined(__SSE2__)
// Bit i set where byte i of `v` is a quote, a backslash or below 0x20.
inline unsigned escape_mask16(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i slash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control)));
}
#endif

// The index of the first byte at or after `i` in s[0, n) that needs escaping, or n.
size_t find_escape(const char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned m = escape_mask16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    if (m != 0) return i + static_cast<size_t>(std::countr_zero(m));
  }
#else
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, s + i, 8);
    if (needs_escape8(v)) break;
  }
#endif
  for (; i < n; ++i) {
    if (kEscape[static_cast<unsigned char>(s[i])] != 0) return i;
  }
  return n;
}

// Copies src[0, n) to dst (room for n bytes) up to the first byte that needs escaping; returns
// the number of bytes copied. One pass: each block is checked and stored while in registers.
size_t copy_plain(char* dst, const char* src, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    const unsigned m = escape_mask16(v);
    if (m != 0) return i + static_cast<size_t>(std::countr_zero(m));
  }
#else
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    if (needs_escape8(v)) break;
    std::memcpy(dst + i, &v, 8);
  }
#endif
  for (; i < n; ++i) {
    if (kEscape[static_cast<unsigned char>(src[i])] != 0) return i;
    dst[i] = src[i];
  }
  return n;
}

// How many items ahead the payloads of a large array are requested from memory.
constexpr size_t kAhead = 8;

const void* payload_of(const Value& v) { return v.payload_id(); }
const void* payload_of(const Member& m) { return m.value.payload_id(); }

// The written size for the common case (no escapes), so that one allocation holds the whole
// text: growing a large output by doubling copies it and touches twice the memory, and fresh
// pages are what large outputs mostly cost. Exact, for falling short by a little would cost a
// copy into twice the room.
template <class Items, class Size>
size_t estimate_items(const Items& items, Size size_of) {
  const size_t n = items.size();
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(payload_of(items[i + kAhead]));
    total += size_of(items[i]);
  }
  return total;
}

size_t estimate_size(const Value& v) {
  switch (v.type()) {
    case Type::Null:
    case Type::Bool:
      return 5;
    case Type::Int:
    case Type::UInt:
      return 20;
    case Type::Double:
      return 24;
    case Type::String:
      return v.as_string().size() + 2;
    case Type::Array:
      return 2 + estimate_items(v.as_array(),
                                [](const Value& item) { return estimate_size(item) + 1; });
    case Type::Object:
      return 2 + estimate_items(v.as_object().members(), [](const Member& m) {
               return m.name().size() + 4 + estimate_size(m.value);
             });
  }
  return 0;
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::Null:
      out += "null";
      return;
    case Type::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Type::Int:
    case Type::UInt: {
      char buf[24];
      auto r = v.type() == Type::Int ? std::to_chars(buf, buf + sizeof buf, *v.get_i64())
                                     : std::to_chars(buf, buf + sizeof buf, *v.get_u64());
      out.append(buf, r.ptr);
      return;
    }
    case Type::Double:
      write_double(out, *v.get_f64());
      return;
    case Type::String:
      write_string(out, v.as_string());
      return;
    case Type::Array: {
      out += '[';
      const Array& items = v.as_array();
      for (size_t i = 0; i < items.size(); ++i) {
        // The payloads of the next items, requested while this one is written.
        if (i + kAhead < items.size()) __builtin_prefetch(items[i + kAhead].payload_id());
        if (i > 0) out += ',';
        write_value(out, items[i]);
      }
      out += ']';
      return;
    }
    case Type::Object: {
      out += '{';
      bool first = true;
      for (const Member& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, m.name());
        out += ':';
        write_value(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

namespace {

// The rest of a string from s[pos], a byte that needs escaping, and the closing quote.
void write_escaped_rest(std::string& out, std::string_view s, size_t pos) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + (s.size() - pos) + 8);
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    const char e = kEscape[c];
    const char escaped[6] = {'\\', e, '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, e == 'u' ? 6 : 2);
    const size_t next = find_escape(s.data(), pos + 1, s.size());
    out.append(s.data() + pos + 1, next - pos - 1);
    pos = next;
  }
  out += '"';
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  const size_t at = out.size();
  size_t copied = 0;
  const size_t total = at + s.size() + 2;
  // Sized for the common case, a string with nothing to escape: written in one pass. (The size
  // handed to the callback is not used: GCC 12's library passes the grown capacity there.)
  out.resize_and_overwrite(total, [&](char* buf, size_t) {
    buf[at] = '"';
    copied = copy_plain(buf + at + 1, s.data(), s.size());
    if (copied == s.size()) {
      buf[total - 1] = '"';
      return total;
    }
    return at + 1 + copied;
  });
  if (copied != s.size()) write_escaped_rest(out, s, copied);
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest digits that read back to the same double, in scientific form: [-]D[.DDD]e[+-]XX.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp);
  bool negative = mantissa.front() == '-';
  if (negative) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // Significant digits without the point.
  char digits[24];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, n);
    } else {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (n <= int_len) {
        out.append(digits, n);
        out.append(int_len - n, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, n - int_len);
      }
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits + 1, n - 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
  out.append(ebuf, er.ptr);
}

void write(std::string& out, const Value& value) { write_value(out, value); }

std::string to_string(const Value& value) {
  std::string out;
  out.reserve(estimate_size(value));
  write_value(out, value);
  return out;
}

void Writer::separate() {
  if (need_comma_) out_ += ',';
  need_comma_ = true;
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  separate();
  write_string(out_, k);
  out_ += ':';
  need_comma_ = false;
  return *this;
}

Writer& Writer::value(const Value& v) {
  separate();
  write_value(out_, v);
  return *this;
}

Writer& Writer::string(std::string_view s) {
  separate();
  write_string(out_, s);
  return *this;
}

Writer& Writer::uint(uint64_t u) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

}  // namespace keldrun::json
