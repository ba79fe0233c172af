// Media resolution: every media block of a request goes through the resolver before the request
// reaches its adapter, and inline data is capped so that one request cannot carry an
// arbitrarily large payload.
#pragma once

#include <cstddef>
#include <expected>

#include "async/task.h"
#include "llm/gateway.h"
#include "llm/types.h"

namespace keldrun::llm {

inline constexpr size_t kInlineMediaCap = 6291456;  // bytes of Base64 text

// Replaces the source of every Image, Audio and File block, in order, by what the resolver
// returns; stops at the first failure (blocks already resolved keep their new sources).
async::Task<std::expected<void, LlmError>> resolve_request_media(LlmRequest& request,
                                                                 const MediaResolver& resolver);

}  // namespace keldrun::llm
