/*
 * Exercises the runtime's in-memory ports: the checkpointer, node registry, system clock, event
 * bus, the poisonable lock, the inbox, and the display texts of runtime errors. Each test builds a
 * fresh store, drives it through its public calls and checks what comes back. The event bus tests
 * cover listener order, a listener that throws and a listener that emits again on its own bus. The
 * checkpoint and started helpers build minimal values, so the assertions stay about ids and order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "async/internal_failure.h"
#include "runtime/checkpointer.h"
#include "runtime/clock.h"
#include "runtime/error.h"
#include "runtime/event_bus.h"
#include "runtime/inbox.h"
#include "runtime/node_registry.h"
#include "runtime/poison.h"
#include "support.h"

namespace keldrun::runtime {
namespace {

using testing::obj;

// Builds a checkpoint whose own run id and whose state's run id agree, with a fixed creation time.
// run_id is copied into the checkpoint before it is moved into the state; if these lines were
// swapped, one of them would read a moved-from string.
Checkpoint checkpoint(std::string id, std::string run_id) {
  Checkpoint c;
  c.checkpoint_id = std::move(id);
  c.run_id = run_id;
  c.state.run_id = std::move(run_id);
  c.created_at = "1";
  return c;
}

TEST(Checkpointer, LoadGivesTheLatestOfTheRunAndKeepsHistory) {
  InMemoryCheckpointer store;
  EXPECT_FALSE(store.load("r").has_value());
  store.save(checkpoint("r:0", "r"));
  store.save(checkpoint("s:1", "s"));
  store.save(checkpoint("r:2", "r"));
  ASSERT_TRUE(store.load("r").has_value());
  EXPECT_EQ(store.load("r")->checkpoint_id, "r:2");
  // s:1 is still found even though a save for r came after it, so load picks the latest checkpoint
  // per run, not the last save overall.
  EXPECT_EQ(store.load("s")->checkpoint_id, "s:1");
  // history keeps every checkpoint of r, not just the latest, and an unknown run gives an empty
  // list rather than failing.
  EXPECT_EQ(store.history("r").size(), 2u);
  EXPECT_TRUE(store.history("never").empty());
}

TEST(NodeRegistry, SecondRegistrationReplacesTheFirst) {
  InMemoryNodeRegistry registry;
  EXPECT_EQ(registry.resolve("a"), nullptr);
  auto first = sync_handler([](graph::GraphState) { return NodeOutput::update(obj(R"({"n":1})")); });
  auto second = sync_handler([](graph::GraphState) { return NodeOutput::update(obj(R"({"n":2})")); });
  // The weak pointer watches the first handler without keeping it alive; first is then moved into
  // the registry, so expiry below shows the registry dropped its only owner.
  std::weak_ptr<const NodeHandler> first_weak = first;
  registry.register_handler("a", std::move(first));
  registry.register_handler("a", second);
  EXPECT_EQ(registry.resolve("a"), second);
  EXPECT_TRUE(first_weak.expired());  // the replaced handler is released

  // Moving the registry (as the runtime's constructor does) keeps its handlers.
  InMemoryNodeRegistry moved(std::move(registry));
  EXPECT_EQ(moved.resolve("a"), second);
}

TEST(SystemClock, ReadsWholeMillisecondsInDecimal) {
  std::string now = SystemClock().now_string();
  ASSERT_FALSE(now.empty());
  // Expects digits only, with no leading zero and at least 13 of them.
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos) << now;
  EXPECT_NE(now[0], '0');
  EXPECT_GE(now.size(), 13u);
}

// Makes a NodeStarted event for a run and node, with a fixed time.
RunEvent started(std::string run, std::string node) {
  return RunEvent{std::move(run), "1", NodeStarted{std::move(node)}};
}

TEST(EventBus, ListenersSeeTheEventInOrderBeforeItIsStored) {
  InMemoryEventBus bus;
  std::vector<std::string> seen;
  bus.add_listener([&](const RunEvent& e) {
    // The listener reads event_count while emit is still in progress; "stored 0" on the first emit
    // shows listeners run before the event is appended. Reading the count from a listener works,
    // unlike emitting from one.
    seen.push_back("first " + e.run_id + " stored " + std::to_string(bus.event_count()));
  });
  bus.add_listener([&](const RunEvent& e) { seen.push_back("second " + e.run_id); });
  bus.emit(started("r", "a"));
  bus.emit(started("s", "b"));
  EXPECT_EQ(seen, (std::vector<std::string>{"first r stored 0", "second r", "first s stored 1",
                                            "second s"}));
  std::vector<RunEvent> events = bus.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(), started("s", "b"));
  // NodeStarted is the first kind, so its tag is 0.
  EXPECT_EQ(events.back().tag(), 0u);
}

TEST(EventBus, TagsFollowTheKindOrder) {
  std::vector<RunEventKind> kinds = {NodeStarted{},  NodeCompleted{}, NodeFailed{}, ErrorRouted{},
                                     RunSuspended{}, RunResumed{},    RunCompleted{}, RunFailed{}};
  // Each kind's tag must equal its index in this list.
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ((RunEvent{"r", "1", kinds[i]}.tag()), i);
}

// A listener that throws fails the emit that called it, but the event still reaches the other
// listeners and the stored list, and the bus goes on working.
TEST(EventBus, ListenerFailureFailsOnlyItsOwnEmit) {
  InMemoryEventBus bus;
  std::vector<std::string> seen;
  bus.add_listener([](const RunEvent& e) {
    if (e.run_id == "bad") throw std::runtime_error("listener failed");
  });
  bus.add_listener([&](const RunEvent& e) { seen.push_back(e.run_id); });
  bus.emit(started("ok", "a"));
  // The throwing listener is registered first, yet the second listener still records "bad", and
  // the exception comes out of emit.
  EXPECT_THROW(bus.emit(started("bad", "a")), std::runtime_error);
  bus.emit(started("later", "a"));
  // A listener can still be added after the failed emit, so that failure left the bus unlocked and
  // not poisoned.
  bus.add_listener([](const RunEvent&) {});
  EXPECT_EQ(seen, (std::vector<std::string>{"ok", "bad", "later"}));
  EXPECT_EQ(bus.event_count(), 3u);
  // events_since(n) returns the stored events from index n on: index 1 gives "bad" and "later",
  // and an index at or past the count gives an empty list.
  std::vector<RunEvent> tail = bus.events_since(1);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].run_id, "bad");
  EXPECT_TRUE(bus.events_since(3).empty());
  EXPECT_TRUE(bus.events_since(9).empty());
}

TEST(EventBus, ListenerEmittingOnItsOwnBusFailsInsteadOfDeadlocking) {
  InMemoryEventBus bus;
  bus.add_listener([&](const RunEvent& e) {
    // Emitting from inside a listener re-enters emit while that emit is still running.
    if (e.run_id == "outer") bus.emit(started("inner", "a"));
  });
  try {
    bus.emit(started("outer", "a"));
    FAIL() << "a re-entrant emit must fail";
  } catch (const async::InternalFailure& e) {
    EXPECT_STREQ(e.what(), "event bus mutex poisoned");
  }
  // The bus keeps working after the failed inner emit; the count of 2 is outer and later, and
  // inner was never stored.
  bus.emit(started("later", "a"));
  EXPECT_EQ(bus.event_count(), 2u);
}

// The other stores share the lock wrapper; its behaviour is what they rely on.
TEST(PoisonableMutex, FailureWhileLockedPoisonsEveryLaterUse) {
  // The text passed here is the message every later lock attempt throws once the lock is poisoned.
  PoisonableMutex m("checkpointer mutex poisoned");
  { auto lock = m.lock(); }  // a clean release leaves it usable
  EXPECT_FALSE(m.poisoned());
  try {
    auto lock = m.lock();
    // Throwing while the guard is still held is what poisons the mutex.
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  EXPECT_TRUE(m.poisoned());
  try {
    auto lock = m.lock();
    FAIL();
  } catch (const async::InternalFailure& e) {
    EXPECT_STREQ(e.what(), "checkpointer mutex poisoned");
  }
  // A failure unwinding past a lock taken before it began does not count against the lock.
  PoisonableMutex clean("x");
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto lock = clean.lock();
  }
  EXPECT_FALSE(clean.poisoned());
}

TEST(Inbox, ValuesComeOutFirstInFirstOutPerRunAndNode) {
  Inbox inbox;
  EXPECT_FALSE(inbox.consume("r", "a").has_value());
  inbox.enqueue("r", "a", json::Value(1));
  inbox.enqueue("r", "a", json::Value(2));
  inbox.enqueue("r", "b", json::Value(3));
  // The run "r|a" with an empty node is chosen so that joining run and node with "|" would collide
  // with the pair (r, a).
  inbox.enqueue("r|a", "", json::Value(4));
  EXPECT_FALSE(inbox.consume("r", "a|").has_value());  // ids are not joined into one text
  EXPECT_EQ(inbox.consume("r", "a"), json::Value(1));
  EXPECT_EQ(inbox.consume("r", "b"), json::Value(3));
  // The second value for (r, a) still comes out after b's queue was read, so each run and node
  // pair has its own queue.
  EXPECT_EQ(inbox.consume("r", "a"), json::Value(2));
  // An emptied queue gives nothing rather than failing.
  EXPECT_FALSE(inbox.consume("r", "a").has_value());
  EXPECT_FALSE(inbox.consume("s", "a").has_value());
  EXPECT_EQ(inbox.consume("r|a", ""), json::Value(4));
}

TEST(RuntimeError, DisplayTexts) {
  struct Case {
    RuntimeError error;
    std::string text;
  } cases[] = {
      {RuntimeError::node_not_declared("n"), "node 'n' is not declared in graph"},
      {RuntimeError::handler_not_registered("n"), "no node handler registered for 'n'"},
      {RuntimeError::checkpoint_missing("r"), "no checkpoint found for run 'r'"},
      {RuntimeError::checkpoint_not_found("c", "r"), "checkpoint 'c' not found for run 'r'"},
      {RuntimeError::recursion_limit_exceeded("r"), "recursion limit exceeded for run 'r'"},
      {RuntimeError::subgraph_node_invalid("n"),
       "subgraph node 'n' has no subgraphId / the subgraph is not registered"},
      {RuntimeError::subgraph_not_registered("s"), "subgraph 's' is not registered with the runtime"},
      {RuntimeError::subgraph_failed("s"), "subgraph 's' failed"},
  };
  // message() must give exactly the display text for each kind of error.
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace keldrun::runtime
