// csvParser, documentSplitter and sentenceWindowSplitter, and the sentence segmenter the two
// splitters share.
#include "components/text_processing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "components/helpers.h"
#include "components/params.h"
#include "text/chars.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace keldrun::components {

namespace {

// The byte length of the scalar value at `pos`; an invalid byte counts as one character, the
// way the character counting of the text helpers sees it.
size_t char_length_at(std::string_view text, size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return text::decode_utf8(text, pos).length;
}

// The byte offset `count` scalar values after `pos`, or the end of the text.
size_t advance_chars(std::string_view text, size_t pos, size_t count) {
  while (count > 0 && pos < text.size()) {
    pos += char_length_at(text, pos);
    --count;
  }
  return pos;
}

// text::trim, with the common ASCII boundaries settled without decoding: the ASCII White_Space
// characters are tab to carriage return and space.
std::string_view trim_white_space(std::string_view text) {
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  while (!text.empty() && ascii(text.front()) && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii(text.back()) && ascii_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (ascii(text.front()) && ascii(text.back()))) return text;
  return text::trim(text);
}

// Bit i set where byte i of the 64 bytes at `p` is ".", "!" or "?". The marks are ASCII and no
// byte of a multi-byte UTF-8 sequence is, so bytes can be tested directly; sixteen at a time
// with SSE2 (every x86-64 has it), since splitting large texts is this kind's main load.
uint64_t sentence_marks64(const char* p) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  for (int part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), _mm_cmpeq_epi8(v, _mm_set1_epi8('!'))),
        _mm_cmpeq_epi8(v, _mm_set1_epi8('?')));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(marks))} << (16 * part);
  }
#else
  for (int i = 0; i < 64; ++i) {
    if (p[i] == '.' || p[i] == '!' || p[i] == '?') mask |= uint64_t{1} << i;
  }
#endif
  return mask;
}

// The text of a channel, copied only when it is not already a string.
std::string_view channel_view(const Channels& channels, std::string_view name,
                              std::string& storage) {
  const json::Value* value = channels.find(name);
  if (value && value->is_string()) return value->as_string();
  storage = channel_text(channels, name);
  return storage;
}

// Sentences and the running total of their sizes, so that the size of any run of them joined
// by single spaces is known before it is written.
struct Sentences {
  std::vector<std::string_view> items;
  std::vector<size_t> ends;  // ends[i]: the sizes of items[0..i] added up

  explicit Sentences(std::string_view text) : items(segment_sentences(text)) {
    ends.reserve(items.size());
    size_t total = 0;
    for (std::string_view s : items) ends.push_back(total += s.size());
  }
  size_t size() const noexcept { return items.size(); }
  size_t joined_size(size_t begin, size_t end) const noexcept {
    return ends[end - 1] - (begin == 0 ? 0 : ends[begin - 1]) + (end - begin - 1);
  }
};

// The sentences [begin, end) joined by single spaces, written straight into a string of the
// batch: the chunks of a large text are most of what a call writes.
json::Value join_sentences(const Sentences& sentences, size_t begin, size_t end,
                           json::StringBatch& batch) {
  return batch.string_of_size(sentences.joined_size(begin, end), [&](char* out) {
    for (size_t i = begin; i < end; ++i) {
      if (i > begin) *out++ = ' ';
      std::string_view s = sentences.items[i];
      std::memcpy(out, s.data(), s.size());
      out += s.size();
    }
  });
}

// The windows of `size` sentences, `step` apart, from the first sentence until one reaches the
// last, joined into one batch of strings.
json::Array join_windows(const Sentences& sentences, size_t size, size_t step);

// The first index past a window of `size` items starting at `start` among `n`, without
// overflowing when size is huge.
size_t window_end(size_t start, size_t size, size_t n) {
  return size >= n - start ? n : start + size;
}

// ---- csvParser ----

struct CsvConfig {
  std::string from;
  std::string into;
  bool header;
  std::string delimiter;  // exactly one scalar value
};

std::vector<std::string_view> csv_cells(std::string_view line, std::string_view delimiter) {
  std::vector<std::string_view> cells;
  size_t begin = 0;
  while (true) {
    size_t at = line.find(delimiter, begin);
    if (at == std::string_view::npos) {
      cells.push_back(trim_white_space(line.substr(begin)));
      return cells;
    }
    cells.push_back(trim_white_space(line.substr(begin, at - begin)));
    begin = at + delimiter.size();
  }
}

// The columns a row object is made of: each distinct header name once, in key order, with the
// last column of that name (a later column overwrites an earlier one of the same name). Worked
// out once per header, so each row is built in one pass over the columns.
struct CsvColumn {
  json::Value key;
  size_t cell;
};

std::vector<CsvColumn> csv_columns(const std::vector<std::string_view>& names) {
  std::vector<size_t> order(names.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  // Stable, so among equal names the last column comes last and is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return names[a] < names[b]; });
  std::vector<CsvColumn> columns;
  columns.reserve(order.size());
  for (size_t j : order) {
    if (!columns.empty() && names[columns.back().cell] == names[j]) {
      columns.back().cell = j;
    } else {
      columns.push_back(CsvColumn{json::Value(names[j]), j});
    }
  }
  return columns;
}

json::Value parse_csv(const CsvConfig& cfg, std::string_view text) {
  json::Array rows;
  std::vector<CsvColumn> columns;
  bool have_names = false;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    if (trim_white_space(line).empty()) continue;
    std::vector<std::string_view> cells = csv_cells(line, cfg.delimiter);
    if (!cfg.header) {
      json::Array row;
      row.reserve(cells.size());
      for (std::string_view cell : cells) row.emplace_back(cell);
      rows.emplace_back(std::move(row));
    } else if (!have_names) {
      columns = csv_columns(cells);
      have_names = true;
    } else {
      std::vector<json::Member> members;
      members.reserve(columns.size());
      for (const CsvColumn& column : columns) {
        members.push_back(json::Member{
            column.key, json::Value(column.cell < cells.size() ? cells[column.cell] : "")});
      }
      // Already sorted and unique: taken as it is.
      rows.emplace_back(json::Object::from_unsorted(std::move(members)));
    }
  }
  return json::Value(std::move(rows));
}

// ---- documentSplitter ----

struct SplitterConfig {
  std::string from;
  std::string into;
  bool by_sentences;
  size_t size;
  size_t overlap;
};

json::Array split_chars(std::string_view text, size_t size, size_t overlap) {
  json::Array chunks;
  size_t start = 0;  // byte offset of the chunk's first character
  while (start < text.size()) {
    size_t next = advance_chars(text, start, size - overlap);
    size_t end = advance_chars(text, next, overlap);
    chunks.emplace_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = next;
  }
  return chunks;
}

json::Array split_sentences(std::string_view text, size_t size, size_t overlap) {
  return join_windows(Sentences(text), size, size - overlap);
}

// ---- sentenceWindowSplitter ----

struct WindowConfig {
  std::string from;
  std::string into;
  size_t window_size;
  size_t stride;
};

json::Array sentence_windows(std::string_view text, size_t window_size, size_t stride) {
  return join_windows(Sentences(text), window_size, stride);
}

json::Array join_windows(const Sentences& sentences, size_t size, size_t step) {
  const size_t n = sentences.size();
  size_t count = 0, bytes = 0;
  for (size_t start = 0; start < n; start += step) {
    const size_t end = window_end(start, size, n);
    ++count;
    bytes += sentences.joined_size(start, end);
    if (end == n) break;
  }
  json::StringBatch batch(count, bytes);
  json::Array windows;
  windows.reserve(count);
  for (size_t start = 0; start < n; start += step) {
    const size_t end = window_end(start, size, n);
    windows.push_back(join_sentences(sentences, start, end, batch));
    if (end == n) break;
  }
  return windows;
}

}  // namespace

std::vector<std::string_view> segment_sentences(std::string_view text) {
  std::vector<std::string_view> sentences;
  size_t begin = 0;
  auto add = [&](size_t end) {
    std::string_view sentence = trim_white_space(text.substr(begin, end - begin));
    if (!sentence.empty()) sentences.push_back(sentence);
    begin = end;
  };
  // The marks of each 64-byte block as a bit mask, each set bit ending a sentence.
  char tail[64];
  for (size_t base = 0; base < text.size(); base += 64) {
    const char* block = text.data() + base;
    if (text.size() - base < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, text.size() - base);
      block = tail;
    }
    for (uint64_t marks = sentence_marks64(block); marks != 0; marks &= marks - 1) {
      add(base + static_cast<size_t>(std::countr_zero(marks)) + 1);
    }
  }
  add(text.size());  // what follows the last mark
  return sentences;
}

Result<ComponentFn> build_csv_parser(const json::Value& params) {
  constexpr std::string_view kKind = "csvParser";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(header, optional_bool(kKind, params, "header", true));
  KELDRUN_PARAM(delimiter, optional_string(kKind, params, "delimiter"));
  std::string delim = delimiter.value_or(",");
  if (text::char_count(delim) != 1) {
    return std::unexpected(
        ComponentError::invalid(kKind, "delimiter", "expected a single character"));
  }
  auto cfg = std::make_shared<const CsvConfig>(
      CsvConfig{std::move(from), std::move(into), header, std::move(delim)});
  return ComponentFn([cfg](const Channels& channels) {
    std::string storage;
    return single(cfg->into, parse_csv(*cfg, channel_view(channels, cfg->from, storage)));
  });
}

Result<ComponentFn> build_document_splitter(const json::Value& params) {
  constexpr std::string_view kKind = "documentSplitter";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(by, require_string(kKind, params, "by"));
  KELDRUN_PARAM(size, require_usize(kKind, params, "size"));
  KELDRUN_PARAM(overlap, optional_usize(kKind, params, "overlap"));
  size_t overlap_value = overlap.value_or(0);
  if (size == 0) {
    return std::unexpected(ComponentError::invalid(kKind, "size", "must be greater than zero"));
  }
  if (overlap_value >= size) {
    return std::unexpected(
        ComponentError::invalid(kKind, "overlap", "must be smaller than `size`"));
  }
  if (by != "chars" && by != "sentences") {
    return std::unexpected(ComponentError::invalid(
        kKind, "by", "expected \"chars\" or \"sentences\", got \"" + by + "\""));
  }
  auto cfg = std::make_shared<const SplitterConfig>(
      SplitterConfig{std::move(from), std::move(into), by == "sentences", size, overlap_value});
  return ComponentFn([cfg](const Channels& channels) {
    std::string storage;
    std::string_view text = channel_view(channels, cfg->from, storage);
    json::Array chunks = cfg->by_sentences ? split_sentences(text, cfg->size, cfg->overlap)
                                           : split_chars(text, cfg->size, cfg->overlap);
    return single(cfg->into, json::Value(std::move(chunks)));
  });
}

Result<ComponentFn> build_sentence_window_splitter(const json::Value& params) {
  constexpr std::string_view kKind = "sentenceWindowSplitter";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(window_size, optional_usize(kKind, params, "windowSize"));
  KELDRUN_PARAM(stride, optional_usize(kKind, params, "stride"));
  size_t window = window_size.value_or(3);
  size_t step = stride.value_or(1);
  if (window == 0) {
    return std::unexpected(
        ComponentError::invalid(kKind, "windowSize", "must be greater than zero"));
  }
  if (step == 0 || step > window) {
    return std::unexpected(
        ComponentError::invalid(kKind, "stride", "must be between 1 and `windowSize`"));
  }
  auto cfg = std::make_shared<const WindowConfig>(
      WindowConfig{std::move(from), std::move(into), window, step});
  return ComponentFn([cfg](const Channels& channels) {
    std::string storage;
    std::string_view text = channel_view(channels, cfg->from, storage);
    return single(cfg->into,
                  json::Value(sentence_windows(text, cfg->window_size, cfg->stride)));
  });
}

}  // namespace keldrun::components
