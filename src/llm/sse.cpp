#include "llm/sse.h"

#include <cstring>

namespace keldrun::llm {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The range the second byte of a sequence led by `lead` must fall in, and the sequence's
// length; length 0 for a byte that cannot start one.
struct Lead {
  size_t length;
  unsigned char low;
  unsigned char high;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Appends the text of `in` to `out`, one U+FFFD per maximal ill-formed subsequence. Unless
// `final`, a well-formed but incomplete sequence at the very end is left unread; returns the
// number of bytes read.
size_t decode(std::string_view in, std::string& out, bool final) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  size_t run = 0;  // start of the run of well-formed bytes not yet copied
  while (i < n) {
    // ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(b);
    size_t got = 1;
    if (lead.length != 0) {
      while (got < lead.length && i + got < n) {
        const unsigned char c = p[i + got];
        const unsigned char low = got == 1 ? lead.low : 0x80;
        const unsigned char high = got == 1 ? lead.high : 0xBF;
        if (c < low || c > high) break;
        ++got;
      }
      if (got == lead.length) {
        i += got;
        continue;
      }
      if (i + got == n && !final) {
        out.append(in.data() + run, i - run);
        return i;
      }
    }
    out.append(in.data() + run, i - run);
    out.append(kReplacement);
    i += got;
    run = i;
  }
  out.append(in.data() + run, n - run);
  return n;
}

}  // namespace

std::string Utf8ChunkDecoder::push(std::string_view bytes) {
  std::string out;
  if (pending_.empty()) {
    out.reserve(bytes.size());
    const size_t read = decode(bytes, out, false);
    pending_.assign(bytes.substr(read));
    return out;
  }
  std::string joined = std::move(pending_);
  joined.append(bytes);
  out.reserve(joined.size());
  const size_t read = decode(joined, out, false);
  pending_.assign(std::string_view(joined).substr(read));
  return out;
}

std::string Utf8ChunkDecoder::finish() {
  std::string out;
  decode(pending_, out, true);
  pending_.clear();
  return out;
}

std::vector<std::string> SseDecoder::push(std::string_view chunk) {
  std::vector<std::string> payloads;
  if (chunk.empty()) return payloads;
  // A CR that ended the previous chunk: with an LF first in this one the pair is a single line
  // break, whichever side of the cut it fell on.
  if (trailing_cr_) {
    trailing_cr_ = false;
    if (chunk.front() != '\n') buffer_.push_back('\r');
  }
  if (chunk.back() == '\r') {
    trailing_cr_ = true;
    chunk.remove_suffix(1);
  }
  // Append with every CR LF pair turned into LF.
  buffer_.reserve(buffer_.size() + chunk.size());
  size_t pos = 0;
  while (pos < chunk.size()) {
    const void* cr = std::memchr(chunk.data() + pos, '\r', chunk.size() - pos);
    if (cr == nullptr) {
      buffer_.append(chunk.data() + pos, chunk.size() - pos);
      break;
    }
    const size_t at = static_cast<const char*>(cr) - chunk.data();
    buffer_.append(chunk.data() + pos, at - pos);
    if (at + 1 < chunk.size() && chunk[at + 1] == '\n') {
      buffer_.push_back('\n');
      pos = at + 2;
    } else {
      buffer_.push_back('\r');
      pos = at + 1;
    }
  }
  // Cut the complete events off the front; the search resumes where the last one stopped.
  size_t start = 0;
  size_t from = scanned_ > 0 ? scanned_ - 1 : 0;
  const char* data = buffer_.data();
  const size_t size = buffer_.size();
  while (from + 1 < size) {
    const void* lf = std::memchr(data + from, '\n', size - from - 1);
    if (lf == nullptr) break;
    const size_t at = static_cast<const char*>(lf) - data;
    if (data[at + 1] != '\n') {
      from = at + 1;
      continue;
    }
    if (auto payload = event_data(std::string_view(data + start, at + 2 - start))) {
      payloads.push_back(std::move(*payload));
    }
    start = at + 2;
    from = start;
  }
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return payloads;
}

std::optional<std::string> SseDecoder::flush() {
  if (trailing_cr_) {
    buffer_.push_back('\r');
    trailing_cr_ = false;
  }
  std::string rest = std::move(buffer_);
  buffer_.clear();
  scanned_ = 0;
  const bool blank = rest.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  if (blank) return std::nullopt;
  return event_data(rest);
}

std::optional<std::string> event_data(std::string_view event) {
  std::optional<std::string> result;
  size_t pos = 0;
  while (pos < event.size()) {
    size_t end = event.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = event.substr(pos);
      pos = event.size();
    } else {
      line = event.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = end + 1;
    }
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (result) {
      result->push_back('\n');
      result->append(line);
    } else {
      result.emplace(line);
    }
  }
  return result;
}

}  // namespace keldrun::llm
