// promptBuilder (with its context capsule), chatMessageBuilder and answerBuilder.
#include "components/prompt_output.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/helpers.h"
#include "components/params.h"
#include "text/sha256.h"

namespace keldrun::components {

namespace {

// ---- promptBuilder ----

// Records which chunks went into a prompt and which were left out, with hashes that tie the
// record to the exact prompt and query.
struct Capsule {
  // The update key that receives the capsule JSON.
  std::string into;
  // The channel whose array elements are recorded as the prompt's chunks.
  std::string chunks_from;
  // The channel whose text is hashed as "queryHash".
  std::string query_from;
  // Channels whose arrays are concatenated, in list order, into "discarded"; an absent or
  // non-array channel adds nothing.
  std::vector<std::string> discarded_from;
};

struct PromptConfig {
  std::string template_text;
  std::string into;
  // Set only when params hold a non-null "capsule".
  std::optional<Capsule> capsule;
};

json::Value build_capsule(const Capsule& capsule, const Channels& channels,
                          std::string_view rendered) {
  json::Array order;
  json::Array chunks;
  // An absent or non-array chunks channel gives an empty "order" and "chunks".
  for (const json::Value& chunk : channel_array(channels, capsule.chunks_from)) {
    const json::Value* id = chunk.find("id");
    // A chunk that is not an object, or lacks "id", records a null id. A missing "provenance"
    // becomes an empty array.
    const json::Value* provenance = chunk.find("provenance");
    json::Value id_value = id ? *id : json::Value();
    order.push_back(id_value);
    chunks.emplace_back(json::Object{
        {"id", id_value},
        {"provenance", provenance ? *provenance : json::Value(json::Array{})},
    });
  }
  json::Array discarded;
  for (const std::string& name : capsule.discarded_from) {
    for (const json::Value& item : channel_array(channels, name)) discarded.push_back(item);
  }
  // renderedHash is taken over the exact rendered text written to `into`, tying the capsule to
  // that prompt. queryHash hashes the query channel's text, which is empty when the channel is
  // absent.
  return json::Value(json::Object{
      {"order", json::Value(std::move(order))},
      {"chunks", json::Value(std::move(chunks))},
      {"discarded", json::Value(std::move(discarded))},
      {"renderedHash", json::Value(text::sha256_hex(rendered))},
      {"queryHash", json::Value(text::sha256_hex(channel_text(channels, capsule.query_from)))},
  });
}

Update build_prompt(const PromptConfig& cfg, const Channels& channels) {
  std::string rendered = render_template(cfg.template_text, channels);
  // Without a capsule, only the prompt key is written.
  if (!cfg.capsule) return single(cfg.into, json::Value(rendered));
  json::Value capsule = build_capsule(*cfg.capsule, channels, rendered);
  Update update;
  update.insert_or_assign(cfg.into, json::Value(std::move(rendered)));
  // Under a shared key the capsule is the value that stays.
  update.insert_or_assign(cfg.capsule->into, std::move(capsule));
  return update;
}

// ---- chatMessageBuilder ----

struct MessageSpec {
  // Exactly one of "user", "assistant" or "system", as checked in read_messages.
  std::string role;
  // A template rendered against the channels. When both fields are set, this one wins in
  // build_messages.
  std::optional<std::string> content;
  // A channel name whose text becomes the content as is, with no template rendering.
  std::optional<std::string> content_from;
};

struct ChatConfig {
  std::string into;
  std::optional<std::string> system_from;
  std::vector<MessageSpec> messages;
};

json::Value message(std::string_view role, std::string content) {
  return json::Value(
      json::Object{{"role", json::Value(role)}, {"content", json::Value(std::move(content))}});
}

Result<std::vector<MessageSpec>> read_messages(const json::Value& params) {
  constexpr std::string_view kKind = "chatMessageBuilder";
  // Uses find, so a null "messages" is reported as invalid rather than missing.
  const json::Value* messages = params.find("messages");
  if (!messages) return std::unexpected(ComponentError::missing(kKind, "messages"));
  if (!messages->is_array()) {
    return std::unexpected(ComponentError::invalid(
        kKind, "messages", "expected an array of { role, content|contentFrom }"));
  }
  std::vector<MessageSpec> specs;
  const json::Array& items = messages->as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    std::string position = std::to_string(i);
    // A role that is absent or not a string is rejected.
    std::optional<std::string_view> role = item["role"].get_string();
    if (!role) {
      return std::unexpected(ComponentError::invalid(
          kKind, "messages", "message " + position + " is missing a string `role`"));
    }
    // Role names are compared exactly, so "User" is unknown.
    if (*role != "user" && *role != "assistant" && *role != "system") {
      return std::unexpected(ComponentError::invalid(
          kKind, "messages",
          "message " + position + " has unknown role `" + std::string(*role) + "`"));
    }
    MessageSpec spec{std::string(*role), std::nullopt, std::nullopt};
    // A non-string content or contentFrom is silently ignored. For example,
    // {"role":"user","content":5} then fails with "needs `content` or `contentFrom`".
    if (auto content = item["content"].get_string()) spec.content = std::string(*content);
    if (auto from = item["contentFrom"].get_string()) spec.content_from = std::string(*from);
    if (!spec.content && !spec.content_from) {
      return std::unexpected(ComponentError::invalid(
          kKind, "messages", "message " + position + " needs `content` or `contentFrom`"));
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

Update build_messages(const ChatConfig& cfg, const Channels& channels) {
  json::Array list;
  // The system message comes first, and only when the channel is present with non-empty text. A
  // channel holding null reads as "" and is skipped.
  if (cfg.system_from && channels.contains(*cfg.system_from)) {
    std::string system = channel_text(channels, *cfg.system_from);
    if (!system.empty()) list.push_back(message("system", std::move(system)));
  }
  for (const MessageSpec& spec : cfg.messages) {
    // Unlike the system message, a listed message whose contentFrom channel is absent is still
    // added, with empty content.
    std::string content = spec.content ? render_template(*spec.content, channels)
                                       : channel_text(channels, *spec.content_from);
    list.push_back(message(spec.role, std::move(content)));
  }
  return single(cfg.into, json::Value(std::move(list)));
}

// ---- answerBuilder ----

struct AnswerConfig {
  std::string from;
  std::string into;
  std::optional<std::string> context_from;
  std::optional<std::string> template_text;
};

// Numbers entries from 1, one per line. For example, [{"id":"d1","content":"x"},{"content":"y"}]
// gives "[1] d1: x\n[2] y". A non-array context gives "".
std::string citations_text(const json::Value& context) {
  std::string out;
  if (!context.is_array()) return out;
  const json::Array& items = context.as_array();
  for (size_t i = 0; i < items.size(); ++i) {
    const json::Value& item = items[i];
    const json::Value* content = item.find("content");
    std::optional<std::string_view> id = item["id"].get_string();
    if (i > 0) out.push_back('\n');
    out.push_back('[');
    out += std::to_string(i + 1);
    out += "] ";
    if (id) {
      out.append(*id);
      out += ": ";
    }
    out += value_to_text(content ? *content : item);
  }
  return out;
}

Update build_answer(const AnswerConfig& cfg, const Channels& channels) {
  std::string answer = channel_text(channels, cfg.from);
  std::string citations;
  if (cfg.context_from) {
    // An absent context channel leaves the citations empty.
    if (const json::Value* context = channels.find(*cfg.context_from)) {
      citations = citations_text(*context);
    }
  }
  if (cfg.template_text) {
    // The template sees only these two names. Any other "{{ name }}" renders as nothing, because
    // the real channels are not passed.
    Channels names{{"answer", json::Value(std::move(answer))},
                   {"citations", json::Value(std::move(citations))}};
    return single(cfg.into, json::Value(render_template(*cfg.template_text, names)));
  }
  // Without citations the answer stands alone. Otherwise, answer "A" and citations "[1] d1: x"
  // give "A\n\nSources:\n[1] d1: x".
  if (citations.empty()) return single(cfg.into, json::Value(std::move(answer)));
  return single(cfg.into, json::Value(answer + "\n\nSources:\n" + citations));
}

}  // namespace

Result<ComponentFn> build_prompt_builder(const json::Value& params) {
  constexpr std::string_view kKind = "promptBuilder";
  // Parameters are read in order and the first error is returned, so a missing template is
  // reported even when into is missing too.
  KELDRUN_PARAM(template_text, require_string(kKind, params, "template"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  std::optional<Capsule> capsule;
  const json::Value* capsule_value = params.find("capsule");
  if (capsule_value && !capsule_value->is_null()) {
    // Any non-null value is read as the capsule object; one that is not an object has no
    // members, so its first member reads as missing.
    const json::Value& c = *capsule_value;
    // Errors for capsule members name only the member (e.g. "into") under promptBuilder, not a
    // nested path.
    KELDRUN_PARAM(capsule_into, require_string(kKind, c, "into"));
    KELDRUN_PARAM(chunks_from, require_string(kKind, c, "chunksFrom"));
    KELDRUN_PARAM(query_from, require_string(kKind, c, "queryFrom"));
    KELDRUN_PARAM(discarded_from, optional_string_array(kKind, c, "discardedFrom"));
    capsule = Capsule{std::move(capsule_into), std::move(chunks_from), std::move(query_from),
                      discarded_from.value_or(std::vector<std::string>{})};
  }
  // The config is held as a shared const object, so every copy of the returned function reads the
  // same immutable settings.
  auto cfg = std::make_shared<const PromptConfig>(
      PromptConfig{std::move(template_text), std::move(into), std::move(capsule)});
  return ComponentFn([cfg](const Channels& channels) { return build_prompt(*cfg, channels); });
}

Result<ComponentFn> build_chat_message_builder(const json::Value& params) {
  constexpr std::string_view kKind = "chatMessageBuilder";
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(system_from, optional_string(kKind, params, "systemFrom"));
  // messages is validated last, after into and systemFrom.
  KELDRUN_PARAM(messages, read_messages(params));
  auto cfg = std::make_shared<const ChatConfig>(
      ChatConfig{std::move(into), std::move(system_from), std::move(messages)});
  return ComponentFn(
      [cfg](const Channels& channels) { return build_messages(*cfg, channels); });
}

Result<ComponentFn> build_answer_builder(const json::Value& params) {
  constexpr std::string_view kKind = "answerBuilder";
  KELDRUN_PARAM(from, require_string(kKind, params, "from"));
  KELDRUN_PARAM(into, require_string(kKind, params, "into"));
  KELDRUN_PARAM(context_from, optional_string(kKind, params, "contextFrom"));
  KELDRUN_PARAM(template_text, optional_string(kKind, params, "template"));
  // As with the other builders, the settings are fixed at build time, and each call reads only the
  // channels it is given.
  auto cfg = std::make_shared<const AnswerConfig>(AnswerConfig{
      std::move(from), std::move(into), std::move(context_from), std::move(template_text)});
  return ComponentFn([cfg](const Channels& channels) { return build_answer(*cfg, channels); });
}

}  // namespace keldrun::components

#undef KELDRUN_PARAM
