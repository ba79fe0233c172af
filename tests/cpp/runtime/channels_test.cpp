/*
 * Checks the channel helpers from runtime/channels.h on plain JSON objects, with no runtime
 * running: building the first channels from input and declared defaults, applying updates by each
 * channel's reducer, masking no-log channels, adding an injected value to a copy of a state, and
 * keeping the suspension record under "__suspend". Every test shares reducers_graph, which
 * declares one channel per reducer kind, one default and one no-log flag. Expected texts list keys
 * in sorted order, as text() prints them.
 */
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include "support.h"

namespace keldrun::runtime {
namespace {

using graph::ChannelReducer;
using testing::G;
using testing::js;
using testing::obj;
using testing::text;

// items appends, meta merges, name replaces and defaults to "anon", and secret replaces and is
// flagged no-log by the fourth argument.
graph::GraphDefinition reducers_graph() {
  return G("a")
      .channel("items", ChannelReducer::Append)
      .channel("meta", ChannelReducer::Merge)
      .channel("name", ChannelReducer::Replace, js(R"("anon")"))
      .channel("secret", ChannelReducer::Replace, std::nullopt, true)
      .def;
}

TEST(Channels, InitialChannelsHoldEveryDeclaredChannelAndExtraInput) {
  graph::GraphDefinition def = reducers_graph();
  struct Case {
    const char* input;
    const char* channels;
  } cases[] = {
      {"{}", R"({"items":null,"meta":null,"name":"anon","secret":null})"},
      // null for a declared channel with a default stays null; undeclared keys are kept
      {R"({"name":null,"extra":1})", R"({"extra":1,"items":null,"meta":null,"name":null,"secret":null})"},
      {R"({"items":[1],"name":"bo"})", R"({"items":[1],"meta":null,"name":"bo","secret":null})"},
  };
  // Each declared channel is present even if the input lacks it, holding its default or null. An
  // input key overrides the default even when its value is null, and an undeclared key such as
  // "extra" is copied through.
  for (const Case& c : cases) {
    EXPECT_EQ(text(build_initial_channels(obj(c.input), def)), c.channels) << c.input;
  }
}

// Each case applies updates one after another to the starting channels.
TEST(Channels, UpdatesMergeByReducer) {
  graph::GraphDefinition def = reducers_graph();
  // start is the channel object before any update, updates are applied in list order, and result
  // is the expected text afterwards.
  struct Case {
    const char* start;
    std::vector<const char*> updates;
    const char* result;
  } cases[] = {
      {R"({"items":null})",
       {R"({"items":[1,2]})", R"({"items":3})", R"({"items":[[4]]})"},
       R"({"items":[1,2,3,[4]]})"},
      {R"({"items":"a"})", {R"({"items":"b"})"}, R"({"items":["a","b"]})"},
      {"{}", {R"({"items":null})"}, R"({"items":[null]})"},
      {R"({"items":[1]})", {R"({"items":[]})"}, R"({"items":[1]})"},
      {R"({"meta":{"a":1,"b":{"x":1}}})", {R"({"meta":{"b":{"y":2}}})"},
       R"({"meta":{"a":1,"b":{"y":2}}})"},
      {R"({"meta":5})", {R"({"meta":{"a":1}})"}, R"({"meta":{"a":1}})"},
      {R"({"meta":{"a":1}})", {R"({"meta":7})"}, R"({"meta":7})"},
      {R"({"name":"x"})", {R"({"name":{"a":1}})"}, R"({"name":{"a":1}})"},
      {"{}", {R"({"tmp":[1]})", R"({"tmp":[2]})"}, R"({"tmp":[2]})"},
      // keys are applied in ascending order; a later update of a channel sees the earlier one
      {"{}", {R"({"items":1,"meta":{"k":true}})"}, R"({"items":[1],"meta":{"k":true}})"},
  };
  // Traced for the first case: null and [1,2] give [1,2], the scalar 3 is pushed to give [1,2,3],
  // and [[4]] splices its one element [4]. An existing scalar is wrapped ("a" then "b" gives
  // ["a","b"]), a null update is pushed as [null], and an empty array adds nothing. Merge combines
  // objects one level deep, so "b" is replaced whole, and it replaces when either side is not an
  // object. Undeclared channels such as "tmp" simply replace.
  for (const Case& c : cases) {
    json::Object channels = obj(c.start);
    for (const char* u : c.updates) apply_update(channels, obj(u), def);
    EXPECT_EQ(text(channels), c.result) << c.start;
  }
}

TEST(Channels, AppendDoesNotChangeACopyTakenBefore) {
  graph::GraphDefinition def = reducers_graph();
  json::Object channels = obj(R"({"items":[1]})");
  json::Object snapshot = channels;  // as a checkpoint keeps it
  // Append must build a new array rather than grow the one the snapshot shares, or a saved
  // checkpoint would change after the fact.
  apply_update(channels, obj(R"({"items":2})"), def);
  EXPECT_EQ(text(snapshot), R"({"items":[1]})");
  EXPECT_EQ(text(channels), R"({"items":[1,2]})");
}

TEST(Channels, MaskingHidesOnlyDeclaredNoLogChannels) {
  graph::GraphDefinition def = reducers_graph();
  json::Object values = obj(R"({"secret":{"k":1},"name":"x","undeclared":2})");
  // mask_no_log returns a masked copy. It redacts only channels declared no-log, whatever their
  // value, and passes undeclared keys through.
  EXPECT_EQ(text(mask_no_log(values, def.channels)),
            R"({"name":"x","secret":"[REDACTED_NO_LOG]","undeclared":2})");
  EXPECT_EQ(text(values), R"({"name":"x","secret":{"k":1},"undeclared":2})");
}

TEST(Channels, InjectedValueAppearsOnlyInTheCopy) {
  graph::GraphState state;
  state.channels = obj(R"({"a":1})");
  // With nullopt no key is added. With a value, the value appears under "__injected__" only in the
  // returned copy, as the last check shows.
  EXPECT_EQ(text(with_injected(state, std::nullopt).channels), R"({"a":1})");
  EXPECT_EQ(text(with_injected(state, js("[2]")).channels), R"({"__injected__":[2],"a":1})");
  EXPECT_EQ(text(state.channels), R"({"a":1})");
}

TEST(Channels, SuspendMetadata) {
  json::Object channels = obj(R"({"__suspend":"junk"})");
  // A "__suspend" value that is not an object has no reason.
  EXPECT_EQ(read_suspend_reason(channels), std::nullopt);
  // The arguments map to reason, wakeAt and awaitingSignal. The second call replaces the whole
  // record, so absent fields are dropped rather than kept.
  set_suspend_meta(channels, "signal", std::string("9"), std::string("go"));
  EXPECT_EQ(text(channels), R"({"__suspend":{"awaitingSignal":"go","reason":"signal","wakeAt":"9"}})");
  EXPECT_EQ(read_suspend_reason(channels), "signal");
  set_suspend_meta(channels, "timer", std::nullopt, std::nullopt);
  EXPECT_EQ(text(channels), R"({"__suspend":{"reason":"timer"}})");
  // Clearing removes the "__suspend" key itself, not just its fields.
  clear_suspend_meta(channels);
  EXPECT_EQ(text(channels), "{}");
  channels = obj(R"({"__suspend":{"reason":5}})");
  // A reason that is not a string reads as no reason.
  EXPECT_EQ(read_suspend_reason(channels), std::nullopt);
}

}  // namespace
}  // namespace keldrun::runtime
