// Keeps API keys out of every text that leaves an adapter: error messages quote server bodies,
// and servers do echo the key they were sent, in error bodies and in answers alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "llm/types.h"

namespace keldrun::llm {

inline constexpr std::string_view kRedacted = "[REDACTED]";

// `text` with every occurrence of `secret` replaced by "[REDACTED]"; unchanged for an empty
// secret.
std::string redact(std::string text, std::string_view secret);

// A provider error whose text has the secret redacted.
LlmError redacted_provider_error(std::string text, std::string_view secret);

// `value` with the secret redacted from every string in it, member names included.
json::Value redact_json(json::Value value, std::string_view secret);

// Redacts the secret from every text of an answer the server wrote: the text, the finish
// reason and each tool call's id, name and arguments.
void redact_response(LlmResponse& response, std::string_view secret);

// Redacts a text handed out piece by piece. A piece is released up to any tail that could be
// the start of the secret; that tail waits for the next piece (or the end), so a secret split
// across pieces is caught too. The released pieces joined equal `redact` of the whole text.
class StreamRedactor {
 public:
  explicit StreamRedactor(std::string secret) : secret_(std::move(secret)) {}

  // What of `piece` can be handed out now; nothing when all of it is held back. An empty
  // piece with nothing held back is handed out as it is.
  std::optional<std::string> push(std::string_view piece);
  // The held-back tail, once the text has ended; nothing when none is held.
  std::optional<std::string> finish();

  // A receiver of pieces that hands `sink` what `push` releases (borrows this and `sink`), and
  // the end of the text handed the same way.
  using Sink = std::function<void(std::string_view)>;
  Sink in_front_of(const Sink& sink);
  void finish_into(const Sink& sink);

 private:
  std::string secret_;
  std::string held_;
};

}  // namespace keldrun::llm
