/*
 * Resolves every media block of a request in place, message by message and block by block, writing
 * each resolver result back over that block's source.
 */
#include "llm/media.h"

#include <string>

namespace keldrun::llm {

async::Task<std::expected<void, LlmError>> resolve_request_media(LlmRequest& request,
                                                                 const MediaResolver& resolver) {
  for (LlmMessage& message : request.messages) {
    if (!message.blocks) continue;
    for (ContentBlock& block : *message.blocks) {
      if (!block.is_media()) continue;
      auto resolved = co_await resolver.resolve_source(block.source);
      if (!resolved) co_return std::unexpected(std::move(resolved.error()));
      // Only inline Base64 results are measured; URL and artifact results pass at any size, and an
      // over-cap result never replaces the source.
      if (resolved->kind == MediaSource::Kind::Base64 && resolved->data.size() > kInlineMediaCap) {
        co_return std::unexpected(LlmError::media_resolution(
            "inline media exceeds the " + std::to_string(kInlineMediaCap) +
            "-byte cap; reference it from the artifact store instead"));
      }
      block.source = std::move(*resolved);
    }
  }
  co_return std::expected<void, LlmError>{};
}

}  // namespace keldrun::llm
