/*
 * Checks that sync_handler turns a plain function into a node handler that does its work inside
 * the call itself and hands back a task that is already finished and holds the function's output.
 */
#include "runtime/handler.h"

#include <gtest/gtest.h>

namespace keldrun::runtime {
namespace {

TEST(SyncHandler, RunsAtOnceAndReturnsACompleteTask) {
  int calls = 0;
  SharedNodeHandler h = sync_handler([&](graph::GraphState s) {
    ++calls;
    return NodeOutput::update(json::Object{{"seen", json::Value(s.run_id)}});
  });
  graph::GraphState state;
  state.run_id = "r1";
  async::Task<NodeOutput> t = (*h)(state);
  EXPECT_EQ(calls, 1);  // the work happened during the call
  EXPECT_TRUE(t.await_ready());
  NodeOutput out = async::sync_wait(std::move(t));
  EXPECT_EQ(out, NodeOutput::update(json::Object{{"seen", json::Value("r1")}}));
  EXPECT_FALSE(out.error.has_value());
  EXPECT_FALSE(out.goto_.has_value());
}

}  // namespace
}  // namespace keldrun::runtime
