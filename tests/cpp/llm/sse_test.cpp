/*
 * Tests the server-sent-events path. Raw body bytes go through Utf8ChunkDecoder, and its text
 * feeds SseDecoder, which returns each finished event's data payload. decode_in keeps the order a
 * caller needs: push every chunk, finish the UTF-8 decoder, then flush the SSE decoder. The tests
 * cover line endings, field rules, characters split across chunks, and a randomized check that
 * chunking never changes the payloads.
 */
#include "llm/sse.h"

#include <gtest/gtest.h>

#include <random>

namespace keldrun::llm {
namespace {

using Payloads = std::vector<std::string>;

// Everything a body yields when pushed in the given pieces, the flush at the end included.
Payloads decode_in(const std::vector<std::string>& chunks) {
  // Both decoders keep state between pushes, so one pair serves every chunk of a body.
  Utf8ChunkDecoder utf8;
  SseDecoder sse;
  Payloads out;
  auto take = [&](const std::string& text) {
    for (std::string& p : sse.push(text)) out.push_back(std::move(p));
  };
  for (const std::string& c : chunks) take(utf8.push(c));
  // finish turns bytes still held for an unfinished character into replacement text, and it must
  // run before the SSE flush so that text can join the last event.
  take(utf8.finish());
  if (auto last = sse.flush()) out.push_back(std::move(*last));
  return out;
}

TEST(Sse, EventsCompleteAtABlankLine) {
  SseDecoder d;
  // A data line is not an event until the blank line arrives in the next push.
  EXPECT_TRUE(d.push("data: p1\n").empty());
  EXPECT_EQ(d.push("\ndata: p2\n\n"), (Payloads{"p1", "p2"}));
  // CR LF endings act like LF, and several data lines join with a newline.
  EXPECT_EQ(d.push("data: a\r\ndata: b\r\n\r\n"), (Payloads{"a\nb"}));
  // Blocks with only an event field or a comment yield nothing, an empty data field yields an
  // empty payload, and only one space after the colon is dropped.
  EXPECT_EQ(d.push("event: ping\n\n: comment\n\ndata:\n\ndata:  two\n\n"), (Payloads{"", " two"}));
  // A bare data line with no colon adds nothing to the event, and a colon with no space still
  // works.
  EXPECT_EQ(d.push("id: 1\nretry: 5\ndata\ndata:x\n\n"), (Payloads{"x"}));
  EXPECT_TRUE(d.buffer().empty());
}

TEST(Sse, TheEndOfTheBodyFlushesALastEvent) {
  EXPECT_EQ(decode_in({"data: a\n\ndata: last"}), (Payloads{"a", "last"}));
  // A remainder of only whitespace is not an event.
  EXPECT_EQ(decode_in({"data: a\n\n", " \n\t"}), (Payloads{"a"}));
  // The done marker is passed on like any other payload.
  EXPECT_EQ(decode_in({"data: [DONE]\n\n"}), (Payloads{"[DONE]"}));
}

TEST(Sse, ACrLfPairCutBetweenChunksIsOneLineBreak) {
  SseDecoder d;
  // The trailing CR is held until the next push shows whether an LF follows, so the pair counts as
  // one blank line.
  EXPECT_TRUE(d.push("data: x\r\n\r").empty());
  EXPECT_EQ(d.push("\n"), (Payloads{"x"}));
  EXPECT_TRUE(d.buffer().empty());
  // A CR not followed by LF stays in the line.
  EXPECT_EQ(decode_in({"data: a\r", "b\n\n"}), (Payloads{"a\rb"}));
}

TEST(Sse, ACharacterSplitBetweenChunksIsReassembled) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(decode_in({"data: 1" + euro.substr(0, 1), euro.substr(1, 1), euro.substr(2) + "2\n\n"}),
            (Payloads{"1" + euro + "2"}));
  // Bytes that never form a character become one U+FFFD per ill-formed piece.
  const std::string fffd = "\xEF\xBF\xBD";
  // The two bytes cut short by b become one replacement, and the byte that can start no character
  // becomes another.
  EXPECT_EQ(decode_in({"data: a\xE2\x82", "b\xFF\n\n"}), (Payloads{"a" + fffd + "b" + fffd}));
  // Bytes still incomplete when the body ends become one replacement through finish.
  EXPECT_EQ(decode_in({"data: cut\xF0\x9F\x98"}), (Payloads{"cut" + fffd}));
  EXPECT_EQ(decode_in({"data: \xED\xA0\x80\n\n"}), (Payloads{fffd + fffd + fffd}));
}

TEST(Sse, EventData) {
  EXPECT_EQ(event_data("event: x\n"), std::nullopt);
  EXPECT_EQ(event_data("data: a\r\ndata: b"), "a\nb");
  // Field names are case-sensitive, and a line starting with a space is not a data field, so
  // neither line counts.
  EXPECT_EQ(event_data("Data: a\n data: b\n"), std::nullopt);
}

// Any body cut anywhere yields exactly what it yields pushed whole.
TEST(Sse, ChunkBoundariesNeverChangeThePayloads) {
  const std::vector<std::string> pieces = {
      "data: ", "{\"a\":1}", "\n", "\r\n", "\n\n", "data:", " é", "€", "😀", "\xFF", "x",
      "event: e", ": c", "data: [DONE]", "\r", " ", "id: 3", "\xE2\x82",
  };
  // A fixed seed makes each round reproducible, and the failure message names the round.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    std::string body;
    const int n = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int i = 0; i < n; ++i) {
      body += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    }
    const Payloads whole = decode_in({body});
    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < body.size();) {
      // Every fourth round cuts the body into single bytes, and the others use random lengths from
      // 1 to 9; substr clamps the last chunk at the end of the body.
      const size_t len = round % 4 == 0 ? 1 : std::uniform_int_distribution<size_t>(1, 9)(rng);
      chunks.push_back(body.substr(pos, len));
      pos += len;
    }
    ASSERT_EQ(decode_in(chunks), whole) << "round " << round;
  }
}

}  // namespace
}  // namespace keldrun::llm
