// Keeping credentials out of failure texts: whatever libcurl writes into an error, the values of
// the request's credential headers never reach a message, a log or an event.
#pragma once

#include <string>
#include <vector>

#include "http/client.h"

namespace keldrun::http::detail {

// The texts to hide for these headers: the whole value of every credential header (and of any
// header carrying a bearer token) and the token after its scheme, longest first.
std::vector<std::string> secrets_of(const std::vector<Header>& headers);

// `text` with every occurrence of every secret replaced by "[redacted]".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace keldrun::http::detail
