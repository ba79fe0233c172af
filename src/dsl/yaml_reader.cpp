/*
 * Reads one YAML document into a json::Value by pulling libyaml events and keeping a stack of
 * frames for the open sequences and mappings. Each finished value is added to the innermost frame,
 * or becomes the root. Anchored values are remembered together with their expanded cost, and
 * aliases reuse the stored value but are charged that full cost against document-wide node and
 * byte limits and the depth limit. Untagged plain scalars resolve to null, bool, integer, float or
 * text. A second document, non-scalar keys, duplicate keys and unknown tags are errors.
 */
#include "dsl/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace keldrun::dsl {

namespace {

// libyaml expands the "!!" shorthand to this prefix, and display_tag turns it back for messages.
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unlike std::all_of, this is false on empty text, so a lone "-" or "0x" is never read as a
// number.
bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

// Empty text is null, so a plain key with no value, as in "key:", gives null.
bool is_null_text(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_text(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Parsing (decimal, or hexadecimal after "0x") with the "C" locale, whatever locale the host process runs under; overflow gives an
// infinity and underflow a zero, as a YAML float should.
double parse_decimal(std::string_view s) {
  // Created once and reused, so "." is always the decimal point even under a host locale that uses
  // ",".
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  std::string text(s);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Digits in `base`, as an exact integer when they fit 64 bits, otherwise as a double.
json::Value digits_value(std::string_view digits, unsigned base, bool negative) {
  uint64_t mag = 0;
  bool overflow = false;
  for (char c : digits) {
    // OR-ing 0x20 lowercases an ASCII letter, so "A" and "a" both give 10. Callers have already
    // checked that the digits suit the base.
    unsigned d = is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
    // Tests mag * base + d <= max without computing it: mag must not exceed (max - d) / base,
    // rounded down.
    if (mag > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
      break;
    }
    mag = mag * base + d;
  }
  if (!overflow) {
    // "-0" gives unsigned 0, so there is no negative integer zero.
    if (!negative || mag == 0) return json::Value(mag);
    // Its magnitude is 9223372036854775808, one past int64's maximum, so it cannot be negated as
    // an int64 and needs its own branch. A larger negative such as "-9223372036854775809" fits 64
    // bits unsigned but falls through to a double.
    constexpr uint64_t kMinMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    if (mag < kMinMagnitude) return json::Value(-static_cast<int64_t>(mag));
    if (mag == kMinMagnitude) return json::Value(std::numeric_limits<int64_t>::min());
  }
  // Too wide for 64 bits: the nearest double, rounded once from all the digits (accumulating
  // digit by digit would round at every step and drift from the nearest value).
  std::string text = negative ? "-" : "";
  if (base == 10) {
    text += digits;
  } else if (base == 16) {
    text += "0x";
    text += digits;
  } else {
    // Octal digits regrouped as hexadecimal ones, three bits at a time into four.
    std::string bits;
    for (char c : digits) {
      unsigned d = unsigned(c - '0');
      bits += (d & 4) ? '1' : '0';
      bits += (d & 2) ? '1' : '0';
      bits += (d & 1) ? '1' : '0';
    }
    // strtod reads hexadecimal but not octal. Bits are padded on the left to a multiple of four:
    // octal "17" gives 001111, padded to 00001111, written as "0x0f".
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    text += "0x";
    for (size_t i = 0; i < bits.size(); i += 4) {
      unsigned nibble = unsigned((bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 +
                                 (bits[i + 2] - '0') * 2 + (bits[i + 3] - '0'));
      text += "0123456789abcdef"[nibble];
    }
  }
  return json::Value(parse_decimal(text));
}

std::optional<json::Value> int_value(std::string_view s) {
  // Both prefixes must be lowercase and unsigned, so "0X1F" and "-0x10" stay text.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    return digits_value(s.substr(2), 8, false);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    return digits_value(s.substr(2), 16, false);
  }
  bool negative = false;
  std::string_view digits = s;
  // A sign is allowed only on decimal digits, so "+5" gives 5.
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_of(digits, is_digit)) return std::nullopt;
  return digits_value(digits, 10, negative);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_decimal_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // Rejects a bare sign or point, such as "." or "+.", and anything starting with "e".
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Any trailing character, as in "1.5x", makes the text not a float.
  return i == s.size();
}

std::optional<json::Value> float_value(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Infinity takes an optional sign, while the NaN spellings are matched only unsigned, so "-.nan"
  // is not a float.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return json::Value(negative ? -inf : inf);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return json::Value(std::numeric_limits<double>::quiet_NaN());
  }
  // Integer text that is also a decimal float, such as "12", gives a double here.
  // resolve_plain_scalar tries int_value first, so a plain "12" stays an integer.
  if (is_decimal_float(s)) return json::Value(parse_decimal(s));
  return std::nullopt;
}

std::string at(const yaml_mark_t& mark) {
  // libyaml marks are zero-based and are shown one-based.
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string parser_message(const yaml_parser_t& p) {
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return "out of memory while reading YAML";
    case YAML_READER_ERROR: {
      std::string m = p.problem ? p.problem : "invalid input";
      // libyaml uses -1 when no single offending byte is known.
      if (p.problem_value != -1) m += " (byte value " + std::to_string(p.problem_value) + ")";
      return m + " at byte offset " + std::to_string(p.problem_offset);
    }
    default: {
      std::string m = p.problem ? p.problem : "invalid YAML";
      m += at(p.problem_mark);
      if (p.context) m += std::string(" (") + p.context + at(p.context_mark) + ")";
      return m;
    }
  }
}

// libyaml leaves absent tags and anchors as null pointers; they become empty views.
std::string_view as_view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

std::string display_tag(std::string_view tag) {
  if (tag.starts_with(kTagPrefix)) return "!!" + std::string(tag.substr(kTagPrefix.size()));
  return std::string(tag);
}

class ParserGuard {
 public:
  // The parser is deleted only if initialisation succeeded.
  ParserGuard() { ok_ = yaml_parser_initialize(&parser_) != 0; }
  ~ParserGuard() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool ok_ = false;
};

class EventGuard {
 public:
  EventGuard() = default;
  ~EventGuard() { reset(); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;
  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }
  // Marks that libyaml filled the event, so that it is deleted exactly once.
  void set_filled() { filled_ = true; }
  void reset() {
    if (filled_) yaml_event_delete(&event_);
    filled_ = false;
  }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

// A finished value with what an alias to it costs.
struct Built {
  json::Value value;
  uint64_t nodes = 1;   // nodes of the fully expanded value, itself included
  uint64_t bytes = 0;   // scalar text (keys included) of the fully expanded value
  size_t height = 0;    // nested containers inside it, itself included (0 for a scalar)
  // Set only for scalars, so an alias to a scalar can serve as a key but a container cannot.
  std::optional<std::string> key_text;  // the scalar's text, so that it can serve as a key
};

struct Frame {
  bool is_map = false;
  std::string anchor;
  json::Array items;
  std::vector<json::Member> members;
  std::unordered_set<std::string> keys;
  std::optional<std::string> pending_key;
  // Nodes start at 1 to count the container itself, and height at 1 for its own level.
  uint64_t nodes = 1;
  uint64_t bytes = 0;
  size_t height = 1;
};

class Builder {
 public:
  std::expected<json::Value, YamlError> run(std::string_view text) {
    ParserGuard parser;
    if (!parser.ok()) return fail("out of memory while reading YAML");
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    EventGuard event;
    for (;;) {
      // Frees the previous event before libyaml overwrites the struct with the next one.
      event.reset();
      if (!yaml_parser_parse(parser.get(), event.get())) return fail(parser_message(*parser.get()));
      event.set_filled();
      const yaml_event_t& e = *event;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          // An empty stream never sets root_ and gives the default value, the same one a null
          // scalar gives.
          return std::move(root_);
        case YAML_DOCUMENT_START_EVENT:
          // Zero documents are accepted; only a second start fails.
          if (++documents_ > 1) {
            return fail("found a second YAML document" + at(e.start_mark) +
                        "; a graph text holds exactly one document");
          }
          break;
        case YAML_SCALAR_EVENT:
          if (auto err = on_scalar(e)) return fail(std::move(*err));
          break;
        case YAML_ALIAS_EVENT:
          if (auto err = on_alias(e)) return fail(std::move(*err));
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (auto err = on_start(e)) return fail(std::move(*err));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          if (auto err = on_end(e)) return fail(std::move(*err));
          break;
        // Stream start and document end carry nothing to build.
        default:
          break;
      }
    }
  }

 private:
  using Status = std::optional<std::string>;

  static std::unexpected<YamlError> fail(std::string message) {
    return std::unexpected(YamlError{std::move(message)});
  }

  // True when the innermost open container is a mapping and the next value would be its key.
  bool awaiting_key() const {
    return !frames_.empty() && frames_.back().is_map && !frames_.back().pending_key;
  }

  Status on_scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
    auto value = scalar_value(text, as_view(s.tag), s.style == YAML_PLAIN_SCALAR_STYLE);
    if (!value) return value.error() + at(e.start_mark);
    // Bytes count the scalar's text whether it ends up as a key or a value.
    Built b{std::move(*value), 1, text.size(), 0, std::string(text)};
    remember(as_view(s.anchor), b);
    return add(b, e.start_mark);
  }

  // An alias costs what it names, in full: that is what anyone walking or writing the value
  // will pay, even though the value itself is shared rather than copied.
  Status on_alias(const yaml_event_t& e) {
    std::string_view name = as_view(e.data.alias.anchor);
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) return "unknown anchor `" + std::string(name) + "`" + at(e.start_mark);
    const Built& target = it->second;
    // Written as a subtraction so that it cannot overflow, since the totals never exceed their
    // limits. The totals cover the whole document, so many small aliases hit the limit as surely
    // as one large one.
    if (target.nodes > kMaxAliasNodes - alias_nodes_) {
      return "aliases expand to more than " + std::to_string(kMaxAliasNodes) + " nodes" +
             at(e.start_mark);
    }
    if (target.bytes > kMaxAliasBytes - alias_bytes_) {
      return "aliases expand to more than " + std::to_string(kMaxAliasBytes) + " bytes of text" +
             at(e.start_mark);
    }
    alias_nodes_ += target.nodes;
    alias_bytes_ += target.bytes;
    // The alias lands inside every open container, so its own height adds to the current depth.
    if (frames_.size() + target.height > kMaxYamlDepth) return too_deep(e.start_mark);
    return add(target, e.start_mark);
  }

  Status on_start(const yaml_event_t& e) {
    bool is_map = e.type == YAML_MAPPING_START_EVENT;
    // A container in key position is refused at its start, before anything inside it is read.
    if (awaiting_key()) return "mapping keys must be scalars" + at(e.start_mark);
    std::string_view tag = is_map ? as_view(e.data.mapping_start.tag) : as_view(e.data.sequence_start.tag);
    std::string_view own = is_map ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq";
    // A container may be untagged, non-specifically tagged "!", or tagged with its own kind, such
    // as "!!map" on a mapping; anything else is refused.
    if (!tag.empty() && tag != "!" && tag != own) {
      return "unsupported YAML tag `" + display_tag(tag) + "`" + at(e.start_mark);
    }
    // Depth is the number of open containers, checked before a new one is opened.
    if (frames_.size() >= kMaxYamlDepth) return too_deep(e.start_mark);
    Frame f;
    f.is_map = is_map;
    f.anchor = std::string(is_map ? as_view(e.data.mapping_start.anchor)
                                  : as_view(e.data.sequence_start.anchor));
    frames_.push_back(std::move(f));
    return std::nullopt;
  }

  Status on_end(const yaml_event_t& e) {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Built b;
    b.value = f.is_map ? json::Value(json::Object::from_unsorted(std::move(f.members)))
                       : json::Value(std::move(f.items));
    b.nodes = f.nodes;
    b.bytes = f.bytes;
    b.height = f.height;
    // The anchor is recorded only when the container closes, so an alias to it from inside the
    // container is an unknown anchor.
    remember(f.anchor, b);
    return add(b, e.start_mark);
  }

  static std::string too_deep(const yaml_mark_t& mark) {
    return "YAML nesting deeper than " + std::to_string(kMaxYamlDepth) + " levels" + at(mark);
  }

  void remember(std::string_view anchor, const Built& b) {
    // A repeated anchor name replaces the earlier one, and later aliases get the newer value.
    if (!anchor.empty()) anchors_.insert_or_assign(std::string(anchor), b);
  }

  // Places a finished value (shared, never deep-copied) into the open container or as the root.
  Status add(const Built& b, const yaml_mark_t& mark) {
    if (frames_.empty()) {
      root_ = b.value;
      return std::nullopt;
    }
    Frame& f = frames_.back();
    f.nodes += b.nodes;
    f.bytes += b.bytes;
    // For example, a sequence holding a mapping of scalars has height 2.
    f.height = std::max(f.height, b.height + 1);
    if (!f.is_map) {
      f.items.push_back(b.value);
      return std::nullopt;
    }
    // A mapping alternates key and value through pending_key.
    if (!f.pending_key) {
      if (!b.key_text) return "mapping keys must be scalars" + at(mark);
      // Keys are compared by text, so plain "1" and quoted "'1'" count as duplicates. Every key is
      // stored as a string.
      if (!f.keys.insert(*b.key_text).second) {
        return "duplicate mapping key `" + *b.key_text + "`" + at(mark);
      }
      f.pending_key = *b.key_text;
      return std::nullopt;
    }
    f.members.push_back(json::Member{json::Value(*f.pending_key), b.value});
    f.pending_key.reset();
    return std::nullopt;
  }

  static std::expected<json::Value, std::string> scalar_value(std::string_view text,
                                                              std::string_view tag, bool plain) {
    // Untagged quoted scalars are always text; only plain ones are resolved.
    if (tag.empty()) return plain ? resolve_plain_scalar(text) : json::Value(text);
    if (tag == "!") return json::Value(text);
    if (tag.starts_with(kTagPrefix)) {
      std::string_view kind = tag.substr(kTagPrefix.size());
      if (kind == "str") return json::Value(text);
      if (kind == "null" && is_null_text(text)) return json::Value();
      if (kind == "bool") {
        if (auto b = bool_text(text)) return json::Value(*b);
      }
      if (kind == "int") {
        if (auto v = int_value(text)) return *v;
      }
      if (kind == "float") {
        if (auto v = float_value(text)) return *v;
        // "!!float" also takes integer forms. For example, "!!float 0x10" gives 16.0.
        if (auto v = int_value(text)) return json::Value(*v->get_f64());
      }
      // A known kind with text it cannot read is an error; any other tag falls through to
      // unsupported.
      if (kind == "null" || kind == "bool" || kind == "int" || kind == "float") {
        return std::unexpected("invalid !!" + std::string(kind) + " value `" + std::string(text) + "`");
      }
    }
    return std::unexpected("unsupported YAML tag `" + display_tag(tag) + "`");
  }

  std::vector<Frame> frames_;
  // Lives for the whole read, so an alias can name any anchor defined earlier in the document.
  std::unordered_map<std::string, Built> anchors_;
  uint64_t alias_nodes_ = 0;
  uint64_t alias_bytes_ = 0;
  int documents_ = 0;
  json::Value root_;
};

}  // namespace

// The order decides overlaps: "null" is null, not text, and "1.0" fails as an integer and then
// reads as a float. Words such as "yes" stay text.
json::Value resolve_plain_scalar(std::string_view text) {
  if (is_null_text(text)) return json::Value();
  if (auto b = bool_text(text)) return json::Value(*b);
  if (auto v = int_value(text)) return *v;
  if (auto v = float_value(text)) return *v;
  return json::Value(text);
}

std::expected<json::Value, YamlError> read_yaml(std::string_view text) {
  // A fresh Builder per call, so no anchors or counters carry over between reads.
  return Builder().run(text);
}

}  // namespace keldrun::dsl
