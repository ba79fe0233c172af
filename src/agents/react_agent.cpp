/*
 * Runs the reason-act loop of ReActAgent and the helpers it needs. run_scoped builds an AgentRun
 * and its first message. Each turn it builds a request, passes it through the middleware hooks,
 * calls the gateway and routes the reply. Native tool calls and "ACTION: " replies go to
 * execute_tool_call, which appends observations to run.messages; any other reply ends the run as
 * the answer. Every exit that yields a result goes through finish, which moves the run's records
 * into an AgentResult and runs the after-run hooks. Hooks run forwards before the model and in
 * reverse after it, so the first middleware wraps all the others.
 */
#include "agents/react_agent.h"

#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace keldrun::agents {

namespace {

constexpr std::string_view kActionPrefix = "ACTION: ";
constexpr std::string_view kFinalMarker = "FINAL:";

// Puts '\n' between lines and none after the last, and the reserve counts one separator per gap:
// ["a","bc"] reserves 1 + 1 + 2 = 4 bytes and gives "a\nbc".
std::string joined(const std::vector<std::string>& lines) {
  size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string& l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Adds no separator, so line("thought:", "x") gives "thought:x"; every trace line in the run is
// built this way.
std::string line(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out += prefix;
  out += text;
  return out;
}

// uint32_t arithmetic wraps modulo 2^32 instead of failing, so a total of 4294967295 plus 2
// becomes 1.
uint32_t add_wrapping(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a + b); }

// Prompt and completion counts always add. A cache count changes only when this response reports
// it, so a total stays empty until some response sets it and then starts from 0.
void add_usage(llm::LlmUsage& total, const llm::LlmUsage& usage) {
  total.prompt_tokens = add_wrapping(total.prompt_tokens, usage.prompt_tokens);
  total.completion_tokens = add_wrapping(total.completion_tokens, usage.completion_tokens);
  if (usage.cache_read_tokens) {
    total.cache_read_tokens =
        add_wrapping(total.cache_read_tokens.value_or(0), *usage.cache_read_tokens);
  }
  if (usage.cache_write_tokens) {
    total.cache_write_tokens =
        add_wrapping(total.cache_write_tokens.value_or(0), *usage.cache_write_tokens);
  }
}

// The media blocks of the channel, when it holds a JSON array that reads as content blocks;
// any other shape is ignored.
std::vector<llm::ContentBlock> media_blocks(const json::Object& channels,
                                            const std::optional<std::string>& channel) {
  std::vector<llm::ContentBlock> blocks;
  if (!channel) return blocks;
  const json::Value* value = channels.find(*channel);
  if (value == nullptr || !value->is_array()) return blocks;
  for (const json::Value& item : value->as_array()) {
    auto block = llm::read_content_block(json::Node(item));
    // One item that does not read as a content block drops the whole list, so the model gets all
    // of the media or none of it.
    if (!block) return {};
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

llm::LlmMessage first_message(const json::Value& input, const json::Object& channels,
                              const std::optional<std::string>& media_channel) {
  std::vector<llm::ContentBlock> media = media_blocks(channels, media_channel);
  json::Object shown = channels;
  // The media channel is removed from the shown state even when its blocks did not read, so its
  // raw JSON never reaches the prompt text.
  if (media_channel) shown.erase(*media_channel);
  // The text is "Input: " and the input as JSON, a newline, then "State: " and the remaining
  // channels as one JSON object.
  std::string user_text = "Input: ";
  json::write(user_text, input);
  user_text += "\nState: ";
  json::write(user_text, json::Value(std::move(shown)));

  // With media, the text block comes first and the media follow in channel order; without media,
  // the message carries plain string content.
  if (!media.empty()) {
    std::vector<llm::ContentBlock> blocks;
    blocks.reserve(media.size() + 1);
    blocks.push_back(llm::ContentBlock::of_text(std::move(user_text)));
    for (llm::ContentBlock& b : media) blocks.push_back(std::move(b));
    return llm::LlmMessage::with_blocks("user", std::move(blocks));
  }
  llm::LlmMessage message;
  message.role = "user";
  message.content = std::move(user_text);
  return message;
}

// The result as the run stands, then the after-run hooks, backwards.
async::Task<AgentRunResult> finish(AgentRun& run) {
  AgentResult result;
  result.reasoning = joined(run.trace);
  // Computed before the next line moves the requests out of the run, which would leave that vector
  // in an unspecified state.
  result.requires_human_review = !run.approval_requests.empty();
  result.approval_requests = std::move(run.approval_requests);
  result.todos = std::move(run.todos);
  // Usage is always set, even when no model call was made.
  result.usage = run.usage;
  // Left unset when nothing was remembered, so the JSON form omits "memoryWrites" rather than
  // writing an empty array.
  if (!run.memory_writes.empty()) result.memory_writes = std::move(run.memory_writes);
  for (auto it = run.hooks.rbegin(); it != run.hooks.rend(); ++it) {
    HookResult hook = co_await (*it)->after_run(result);
    // A failing after-run hook discards the assembled result and yields only its error; the hooks
    // after it in reverse order do not run.
    if (!hook) co_return std::unexpected(std::move(hook.error()));
  }
  co_return result;
}

}  // namespace

ReActAgent::ReActAgent(std::string name_, std::string description_,
                       std::shared_ptr<const llm::LlmGateway> gateway_)
    : name(std::move(name_)), description(std::move(description_)), gateway(std::move(gateway_)) {}

// The rvalue overload moves the agent into the result; the const& overload copies it and leaves
// the original's registry untouched.
ReActAgent ReActAgent::with_tools(std::shared_ptr<const InMemoryToolRegistry> registry) && {
  tool_registry = std::move(registry);
  return std::move(*this);
}

ReActAgent ReActAgent::with_tools(std::shared_ptr<const InMemoryToolRegistry> registry) const& {
  ReActAgent copy = *this;
  copy.tool_registry = std::move(registry);
  return copy;
}

std::optional<std::vector<llm::LlmToolDef>> ReActAgent::build_tool_defs() const {
  if (!tool_registry) return std::nullopt;
  std::vector<llm::LlmToolDef> defs;
  for (const RegisteredTool& tool : tool_registry->tools()) {
    const ToolDefinition& d = tool.definition;
    // A tool without a parameter schema is not offered to the provider as a native tool.
    if (!d.parameters) continue;
    defs.push_back(llm::LlmToolDef{d.name, d.description, *d.parameters});
  }
  // An empty list becomes nullopt, so a request never carries an empty tool list.
  if (defs.empty()) return std::nullopt;
  return defs;
}

async::Task<AgentRunResult> ReActAgent::run_scoped(json::Value input, json::Object channels,
                                                   ApprovedSet approved,
                                                   std::string scope) const {
  // The run refers to this agent and to the `approved` parameter, which lives in the coroutine
  // frame as long as the run does. The hooks come from middleware.in_order(), forwards.
  AgentRun run{*this, approved, {}, {}, {}, {}, {}, {}, build_tool_defs(), middleware.in_order()};
  run.messages.push_back(first_message(input, channels, media_channel));

  // before_run hooks see the first message and may end the run before any model call. A stop
  // reason is traced as "stopped:{reason}", and the result still goes through finish.
  for (const AgentMiddleware* m : run.hooks) {
    StopResult stop = co_await m->before_run(run.messages);
    if (!stop) co_return std::unexpected(std::move(stop.error()));
    if (*stop) {
      run.trace.push_back(line("stopped:", **stop));
      co_return co_await finish(run);
    }
  }

  // With max_turns of 0 the model is never called. When every turn asks for tools, the loop runs
  // out and the trace has no "final:" line.
  for (uint32_t turn = 0; turn < max_turns; ++turn) {
    llm::LlmRequest request;
    request.provider = provider;
    request.model = model;
    // The request gets a copy of the conversation, so before_model hooks can change what the model
    // sees without changing run.messages.
    request.messages = run.messages;
    request.system = system_prompt;
    request.tools = run.tool_defs;
    request.annotation = scope;

    for (const AgentMiddleware* m : run.hooks) {
      HookResult hook = co_await m->before_model(request);
      if (!hook) co_return std::unexpected(std::move(hook.error()));
    }

    llm::LlmResult answer;
    if (stream_sink) {
      // The delta callback holds references to the label and the sink. Both are locals of this
      // turn that stay alive in the coroutine frame while the stream is awaited.
      const std::string label = "turn-" + std::to_string(turn);
      const StreamSink& sink = *stream_sink;
      const llm::OnDelta on_delta = [&sink, &label, turn](std::string_view delta) {
        sink(label, turn, delta);
      };
      answer = co_await gateway->stream(std::move(request), on_delta);
    } else {
      answer = co_await gateway->complete(std::move(request));
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    llm::LlmResponse& response = *answer;

    // after_model hooks run in reverse and before usage and text are recorded, so any change they
    // make to the response is what the run counts and traces.
    for (auto it = run.hooks.rbegin(); it != run.hooks.rend(); ++it) {
      HookResult hook = co_await (*it)->after_model(response);
      if (!hook) co_return std::unexpected(std::move(hook.error()));
    }

    add_usage(run.usage, response.usage);
    const std::string thought(text::trim(response.text));
    run.trace.push_back(line("thought:", thought));

    // check_stop sees the turn index and the trimmed reply before any tool runs; the first hook
    // that gives a reason ends the run.
    for (const AgentMiddleware* m : run.hooks) {
      if (std::optional<std::string> reason = m->check_stop(turn, thought)) {
        run.trace.push_back(line("stopped:", *reason));
        co_return co_await finish(run);
      }
    }

    // Native tool calls take precedence over the text protocol: the reply's text is kept only as
    // the content of the assistant message.
    if (response.tool_calls && !response.tool_calls->empty()) {
      llm::LlmMessage assistant;
      assistant.role = "assistant";
      assistant.content = thought;
      assistant.tool_calls = *response.tool_calls;
      // The assistant message with every call is appended before any call runs, so each tool
      // message comes after the call it answers.
      run.messages.push_back(std::move(assistant));
      // Calls run in the order given. One that needs approval ends the run at once, and the calls
      // after it in the same reply are not run.
      for (llm::LlmToolCall& call : *response.tool_calls) {
        auto executed = co_await execute_tool_call(run, std::move(call.id), std::move(call.name),
                                                   std::move(call.arguments));
        if (!executed) co_return std::unexpected(std::move(executed.error()));
        if (*executed) co_return co_await finish(run);
      }
      // The next turn shows the model the observations just appended.
      continue;
    }

    // Matched on the trimmed reply. "ACTION: search {\"q\":\"x\"}" runs tool "search" with
    // {"q":"x"} and no call id, so its observation comes back as a user message.
    if (thought.starts_with(kActionPrefix)) {
      llm::LlmMessage assistant;
      assistant.role = "assistant";
      assistant.content = thought;
      run.messages.push_back(std::move(assistant));
      auto [tool, arguments] = parse_action(std::string_view(thought).substr(kActionPrefix.size()));
      auto executed =
          co_await execute_tool_call(run, std::nullopt, std::move(tool), std::move(arguments));
      if (!executed) co_return std::unexpected(std::move(executed.error()));
      if (*executed) co_return co_await finish(run);
      continue;
    }

    // Only the first "FINAL:" counts, and the text after it is trimmed: "Done. FINAL:  42" gives
    // "42".
    std::string_view answer_text = thought;
    if (size_t marker = answer_text.find(kFinalMarker); marker != std::string_view::npos) {
      answer_text = text::trim(answer_text.substr(marker + kFinalMarker.size()));
    }
    run.trace.push_back(line("final:", answer_text));
    co_return co_await finish(run);
  }
  // Reached only when every one of max_turns turns ended in tool calls, or when max_turns is 0.
  co_return co_await finish(run);
}

// The name ends at the first whitespace scalar, decoded as UTF-8: "lookup  {\"id\":3}" gives
// ("lookup", {"id":3}), and "lookup " gives ("lookup", {}).
std::pair<std::string, json::Value> parse_action(std::string_view text) {
  text = text::trim_start(text);
  size_t pos = 0;
  while (pos < text.size()) {
    text::DecodedScalar c = text::decode_utf8(text, pos);
    if (text::is_white_space(c.value)) {
      std::string name(text.substr(0, pos));
      std::string_view rest = text::trim(text.substr(pos + c.length));
      if (rest.empty()) return {std::move(name), json::Value(json::Object{})};
      auto parsed = json::parse(rest);
      // A parse error is dropped rather than reported. JSON that parses but is not an object, such
      // as [1,2], is returned as it is.
      if (!parsed) return {std::move(name), json::Value(json::Object{})};
      return {std::move(name), std::move(*parsed)};
    }
    pos += c.length;
  }
  // With no whitespace at all, the whole text, trimmed at the start, is the name.
  return {std::string(text), json::Value(json::Object{})};
}

void push_observation(std::vector<llm::LlmMessage>& messages, std::optional<std::string> call_id,
                      std::string_view tool_name, std::string observation) {
  llm::LlmMessage message;
  // A native call gets role "tool" with the call id and tool name. A text action has no id to
  // answer, so its observation becomes a user turn such as "observation:{\"ok\":true}".
  if (call_id) {
    message.role = "tool";
    message.content = std::move(observation);
    message.tool_call_id = std::move(call_id);
    message.name = std::string(tool_name);
  } else {
    message.role = "user";
    message.content = line("observation:", observation);
  }
  messages.push_back(std::move(message));
}

}  // namespace keldrun::agents
