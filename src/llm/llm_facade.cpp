/*
 * Turns text inputs into text outputs for choosing a model. resolve_model_json checks the tier,
 * then takes the usable providers either from a JSON array or from the environment. It parses an
 * optional override and passes all three to a fresh ModelPolicy, whose choice is written back as
 * JSON. available_providers_json writes the environment's usable providers as an array of names.
 * Failures come back as message strings.
 */
#include "llm/llm_facade.h"

#include <vector>

#include "json/record.h"
#include "json/writer.h"
#include "llm/model_policy.h"
#include "llm/override.h"

namespace keldrun::llm {

namespace {

// Reads an array of provider names; the first item read_provider rejects aborts the whole array
// with that item's error, so no partial list is returned.
std::expected<std::vector<LlmProvider>, json::Error> read_providers(std::string_view text) {
  return json::read_text<std::vector<LlmProvider>>(
      text, [](const json::Node& node) -> std::expected<std::vector<LlmProvider>, json::Error> {
        std::vector<LlmProvider> out;
        json::Status status = json::read_array(node, [&](const json::Node& item) -> json::Status {
          auto p = read_provider(item);
          if (!p) return std::move(p.error());
          out.push_back(*p);
          return std::nullopt;
        });
        if (status) return std::unexpected(std::move(*status));
        return out;
      });
}

}  // namespace

std::expected<std::string, std::string> resolve_model_json(
    std::string_view tier, std::optional<std::string_view> available_json,
    std::optional<std::string_view> override_json) {
  // The tier is checked before any JSON is parsed, so an unknown tier is reported even when the
  // JSON is malformed as well.
  auto t = model_tier_from(tier);
  if (!t) {
    std::string message = "unknown model tier '";
    message += tier;
    message += '\'';
    return std::unexpected(std::move(message));
  }
  ModelPolicy policy;
  std::vector<LlmProvider> available;
  if (available_json) {
    auto read = read_providers(*available_json);
    if (!read) return std::unexpected("invalid available providers JSON: " + read.error().message);
    available = std::move(*read);
  } else {
    available = policy.available_from_env();
  }
  ModelOverride chosen;
  if (override_json) {
    auto parsed = parse_override(*override_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    chosen = std::move(*parsed);
  }
  return to_json(policy.resolve(*t, available, chosen.provider, std::move(chosen.model)));
}

std::string available_providers_json() {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (LlmProvider p : ModelPolicy().available_from_env()) w.string(to_string(p));
  w.end_array();
  return out;
}

}  // namespace keldrun::llm
