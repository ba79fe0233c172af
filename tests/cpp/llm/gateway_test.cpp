/*
 * Drives DefaultLlmGateway through sync_wait, checking how it routes each request by provider to a
 * registered adapter and what it returns when none fits. MockAdapter plays back a script of
 * answers, and the tests pin down its call counting and streaming behaviour. ScriptedResolver
 * stands in for a MediaResolver: it turns each media source into inline data of a chosen size, or
 * fails on a chosen call. With it, the tests check resolve_request_media on its own and through
 * the gateway. Media resolution runs before the adapter, so a resolution failure leaves the
 * adapter's call count at zero.
 */
#include "llm/gateway.h"

#include <gtest/gtest.h>

#include "async/task.h"
#include "llm/media.h"
#include "llm/mock_adapter.h"

namespace keldrun::llm {
namespace {

// Only text is set; every other response field keeps its default, so comparisons look at text
// alone.
LlmResponse answer(std::string text) {
  LlmResponse r;
  r.text = std::move(text);
  return r;
}

// The request has no messages, so routing can depend only on the provider field.
LlmRequest request_for(LlmProvider provider) {
  LlmRequest r;
  r.provider = provider;
  return r;
}

// complete and stream both report no_adapter, and the error text quotes the provider's name.
TEST(Gateway, WithoutAnAdapterEveryRequestFails) {
  DefaultLlmGateway gateway;
  auto r = async::sync_wait(gateway.complete(request_for(LlmProvider::Anthropic)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no adapter registered for provider 'Anthropic'");
  auto s = async::sync_wait(gateway.stream(request_for(LlmProvider::Mock), [](std::string_view) {}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), LlmError::no_adapter(LlmProvider::Mock));
}

// A second registration for the same provider replaces the first. Providers that were never
// registered still fail.
TEST(Gateway, TheLastRegistrationForAProviderWins) {
  DefaultLlmGateway gateway;
  gateway.register_adapter(std::make_unique<MockAdapter>(LlmProvider::OpenAi,
                                                         std::vector{answer("first")}));
  gateway.register_adapter(std::make_unique<MockAdapter>(LlmProvider::OpenAi,
                                                         std::vector{answer("second")}));
  auto r = async::sync_wait(gateway.complete(request_for(LlmProvider::OpenAi)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "second");
  EXPECT_FALSE(async::sync_wait(gateway.complete(request_for(LlmProvider::Mistral))));
}

// One script position is used per call, whether the call is complete or stream. Trace: call 0
// (complete) gives A, call 1 (stream) gives B, and calls 2 and 3 repeat B, the last entry. With no
// scripted pieces, the stream sends its whole text as one piece.
TEST(MockAdapter, ServesTheScriptThenRepeatsTheLastAnswer) {
  DefaultLlmGateway gateway;
  auto mock = std::make_unique<MockAdapter>(LlmProvider::Mock,
                                            std::vector{answer("A"), answer("B")});
  gateway.register_adapter(std::move(mock));
  std::vector<std::string> texts;
  std::vector<std::string> pieces;
  for (int i = 0; i < 4; ++i) {
    auto r = i == 1 ? async::sync_wait(gateway.stream(
                          request_for(LlmProvider::Mock),
                          [&](std::string_view piece) { pieces.emplace_back(piece); }))
                    : async::sync_wait(gateway.complete(request_for(LlmProvider::Mock)));
    ASSERT_TRUE(r);
    texts.push_back(r->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "B", "B", "B"}));
  EXPECT_EQ(pieces, (std::vector<std::string>{"B"}));
}

// The third argument holds one piece list per call. Call 1 streams "Hel" then "lo". Call 2 has an
// empty list and empty text and sends nothing. Call 3 has no list at all, so "whole" arrives as a
// single piece.
TEST(MockAdapter, StreamPieces) {
  MockAdapter mock(LlmProvider::Mock, {answer("Hello"), answer(""), answer("whole")},
                   {{"Hel", "lo"}, {}});
  std::vector<std::string> pieces;
  const OnDelta collect = [&](std::string_view piece) { pieces.emplace_back(piece); };
  auto first = async::sync_wait(mock.stream({}, collect));
  ASSERT_TRUE(first);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
  pieces.clear();
  auto empty = async::sync_wait(mock.stream({}, collect));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(pieces.empty());
  auto whole = async::sync_wait(mock.stream({}, collect));
  ASSERT_TRUE(whole);
  EXPECT_EQ(pieces, (std::vector<std::string>{"whole"}));
  // Each stream call is counted, just as complete calls are.
  EXPECT_EQ(mock.calls(), 3u);
}

// With an empty script, complete returns a provider error instead of failing in some other way.
TEST(MockAdapter, WithoutResponses) {
  MockAdapter mock(LlmProvider::Mock, {});
  auto r = async::sync_wait(mock.complete({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "provider error: mock adapter has no responses");
}

// A resolver that turns each source into inline data of a scripted size, or fails on one call.
class ScriptedResolver final : public MediaResolver {
 public:
  // sizes gives the data length for each call in turn. The default fail_at of -1 never equals a
  // call index, since indices start at 0.
  ScriptedResolver(std::vector<size_t> sizes, int fail_at = -1)
      : sizes_(std::move(sizes)), fail_at_(fail_at) {}
  async::Task<std::expected<MediaSource, LlmError>> resolve_source(
      const MediaSource& source) const override {
    // The post-increment makes the first call index 0. sizes_.at throws if there are more calls
    // than sizes.
    const int call = calls_++;
    seen_.push_back(source.url);
    if (call == fail_at_) {
      return async::ready_task(std::expected<MediaSource, LlmError>(
          std::unexpected(LlmError::provider_error("store down"))));
    }
    return async::ready_task(std::expected<MediaSource, LlmError>(
        MediaSource::base64("image/png", std::string(sizes_.at(call), 'A'))));
  }
  // These are mutable because resolve_source is const, and public so checks can read what the
  // resolver received.
  mutable int calls_ = 0;
  mutable std::vector<std::string> seen_;

 private:
  std::vector<size_t> sizes_;
  int fail_at_;
};

// Only the second message has media: a text block, then images "one" and "two". The plain message
// and the text block must not reach the resolver.
LlmRequest media_request() {
  LlmRequest r = request_for(LlmProvider::Mock);
  LlmMessage plain;
  plain.role = "user";
  plain.content = "plain";
  r.messages.push_back(plain);
  r.messages.push_back(LlmMessage::with_blocks(
      "user", {ContentBlock::of_text("t"), ContentBlock::image(MediaSource::from_url("one")),
               ContentBlock::image(MediaSource::from_url("two"))}));
  return r;
}

// Sizes {3, kInlineMediaCap}: the first image becomes "AAA", and the second is exactly at the cap
// and is still accepted. Resolved sources replace the block sources in place inside r.
TEST(MediaResolution, ResolvesEveryMediaBlockInOrderUpToTheCap) {
  ScriptedResolver resolver({3, kInlineMediaCap});
  LlmRequest r = media_request();
  auto ok = async::sync_wait(resolve_request_media(r, resolver));
  ASSERT_TRUE(ok);
  EXPECT_EQ(resolver.seen_, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ((*r.messages[1].blocks)[1].source.data, "AAA");
  EXPECT_EQ((*r.messages[1].blocks)[2].source.data.size(), kInlineMediaCap);

  // A request without messages succeeds and never calls the resolver.
  LlmRequest none = request_for(LlmProvider::Mock);
  ScriptedResolver unused({});
  ASSERT_TRUE(async::sync_wait(resolve_request_media(none, unused)));
  EXPECT_EQ(unused.calls_, 0);
}

// A cap breach is wrapped as a "media resolution failed" error. The resolver's own error, "store
// down" on call 1, comes back unchanged. Both stop before the adapter.
TEST(MediaResolution, FailuresStopTheGatewayBeforeTheAdapter) {
  auto run = [](std::shared_ptr<ScriptedResolver> resolver) {
    auto gateway = std::make_shared<DefaultLlmGateway>();
    auto mock = std::make_unique<MockAdapter>(LlmProvider::Mock, std::vector{answer("A")});
    // The raw pointer is taken before ownership moves. It stays valid while the gateway, which
    // owns the adapter, is alive in this lambda.
    const MockAdapter* adapter = mock.get();
    gateway->register_adapter(std::move(mock));
    gateway->set_media_resolver(resolver);
    auto r = async::sync_wait(gateway->complete(media_request()));
    EXPECT_EQ(adapter->calls(), 0u);
    return r;
  };
  // The second item is one byte over the cap, so resolution fails on it.
  auto too_big = run(std::make_shared<ScriptedResolver>(std::vector<size_t>{1, kInlineMediaCap + 1}));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(),
            "media resolution failed: inline media exceeds the 6291456-byte cap; reference it "
            "from the artifact store instead");
  auto failed = run(std::make_shared<ScriptedResolver>(std::vector<size_t>{1, 1}, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), LlmError::provider_error("store down"));
}

}  // namespace
}  // namespace keldrun::llm
