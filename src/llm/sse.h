// Server-sent events: turns the chunks in which a streamed body arrives into the data payloads
// of its complete events, in order. Only "data" fields are read; events end at a blank line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldrun::llm {

// Turns body bytes into text chunk by chunk. A character whose bytes are split between two
// chunks is held back until its end arrives, so it is reassembled rather than replaced; only
// bytes that are still malformed when the body ends become U+FFFD (one per maximal ill-formed
// sequence).
class Utf8ChunkDecoder {
 public:
  // The text of `bytes` and of whatever was held back, minus an incomplete trailing character.
  std::string push(std::string_view bytes);
  // What is still held back, replaced; call once at the end of the body.
  std::string finish();

 private:
  std::string pending_;
};

class SseDecoder {
 public:
  // The payloads of the events that `chunk` completes, oldest first.
  std::vector<std::string> push(std::string_view chunk);
  // At the end of the body: the payload of a last event left without its blank line, if the
  // buffer holds more than white space. The buffer is then empty.
  std::optional<std::string> flush();

  const std::string& buffer() const noexcept { return buffer_; }

 private:
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ already searched for a separator
  bool trailing_cr_ = false;  // the last chunk ended in CR, which an LF may still complete
};

// The data payload of one event: its "data:" lines' values joined by LF, or nullopt without
// any data line.
std::optional<std::string> event_data(std::string_view event);

}  // namespace keldrun::llm
