/*
 * Tests the coroutine Task, Event, when_all, sync_wait and Executor::current. ScriptedIo acts as
 * the IoWaiter that sync_wait consults when no coroutine is ready: it sets the next scripted
 * event, so each test controls the order in which suspended tasks resume. Other tests cover ready
 * versus lazy tasks, very deep await chains, exception propagation and waits that can never
 * finish.
 */
#include "async/task.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/event.h"
#include "async/internal_failure.h"

namespace keldrun::async {
namespace {

// Stands in for the network: when no coroutine is ready, completes the next scripted event.
class ScriptedIo : public IoWaiter {
 public:
  explicit ScriptedIo(std::vector<Event*> order) : order_(order.begin(), order.end()) {}
  // Returns false once the script is used up, saying no event can be completed. Otherwise it sets
  // one event, counts the wait and returns true.
  bool wait(Executor&) override {
    if (order_.empty()) return false;
    Event* next = order_.front();
    order_.pop_front();
    ++waits_;
    next->set();
    return true;
  }
  int waits() const { return waits_; }

 private:
  std::deque<Event*> order_;
  int waits_ = 0;
};

Task<int> add_one(int x) { co_return x + 1; }

Task<int> chain(int depth) {
  int total = 0;
  // Each await is sequential, so depth awaits give a total of depth.
  for (int i = 0; i < depth; ++i) total = co_await add_one(total);
  co_return total;
}

TEST(Task, ReadyTaskIsCompleteBeforeAnyAwait) {
  Task<std::string> t = ready_task(std::string("done"));
  EXPECT_TRUE(t.is_ready());
  // A ready task reports ready before being awaited, so awaiting it does not suspend.
  EXPECT_TRUE(t.await_ready());
  EXPECT_EQ(sync_wait(std::move(t)), "done");

  Task<void> v = ready_task();
  EXPECT_TRUE(v.await_ready());
  sync_wait(std::move(v));
}

TEST(Task, CoroutineTaskIsLazy) {
  int runs = 0;
  auto body = [&]() -> Task<int> {
    ++runs;
    co_return 7;
  };
  Task<int> t = body();
  EXPECT_FALSE(t.is_ready());
  EXPECT_FALSE(t.await_ready());
  // Creating the task does not run its body; sync_wait starts it.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(sync_wait(std::move(t)), 7);
  EXPECT_EQ(runs, 1);
}

TEST(Task, LongSequentialChainsKeepTheStackFlat) {
  // Each await completes inline; a million of them must not nest frames on the stack.
  EXPECT_EQ(sync_wait(chain(1'000'000)), 1'000'000);
}

TEST(Task, ExceptionsReachTheAwaiterAndSyncWait) {
  auto failing = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  auto catcher = [&]() -> Task<std::string> {
    try {
      // The exception thrown inside the awaited task is rethrown here at the co_await.
      co_await failing();
    } catch (const std::runtime_error& e) {
      co_return std::string("caught ") + e.what();
    }
    co_return std::string("missed");
  };
  EXPECT_EQ(sync_wait(catcher()), "caught boom");
  // Without an awaiter, the exception comes out of sync_wait itself.
  EXPECT_THROW(sync_wait(failing()), std::runtime_error);
}

TEST(Task, WaitingOnAnEventNobodySetsIsAnInternalFailure) {
  Event never;
  auto stuck = [&]() -> Task<int> {
    co_await never;
    co_return 1;
  };
  // With no IoWaiter and an event that is never set, sync_wait throws instead of waiting forever.
  EXPECT_THROW(sync_wait(stuck()), InternalFailure);
}

TEST(Task, EventAlreadySetDoesNotSuspend) {
  Event e;
  e.set();
  auto t = [&]() -> Task<int> {
    co_await e;
    co_return 3;
  };
  EXPECT_EQ(sync_wait(t()), 3);
}

TEST(WhenAll, EmptyAndReadyInputs) {
  // An empty input gives an empty result. Mixed ready and lazy inputs keep their input order.
  EXPECT_TRUE(sync_wait(when_all(std::vector<Task<int>>{})).empty());
  std::vector<Task<int>> tasks;
  tasks.push_back(ready_task(1));
  tasks.push_back(add_one(1));
  tasks.push_back(ready_task(3));
  EXPECT_EQ(sync_wait(when_all(std::move(tasks))), (std::vector<int>{1, 2, 3}));
}

// Three tasks each do a step, wait for their own event, then do another step. The events
// complete in the order 2, 0, 1: the log shows the tasks interleaving, the results stay in
// input order.
TEST(WhenAll, InterleavesAtWaitsAndKeepsInputOrder) {
  std::vector<std::string> log;
  Event events[3];
  auto worker = [&](int i) -> Task<std::string> {
    log.push_back("start " + std::to_string(i));
    co_await events[i];
    log.push_back("resume " + std::to_string(i));
    co_return "r" + std::to_string(i);
  };
  std::vector<Task<std::string>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(worker(i));
  EXPECT_TRUE(log.empty());  // nothing runs before it is driven

  // Events are set in the order 2, 0, 1. Each worker suspends on its own event, so all three start
  // before any resumes.
  ScriptedIo io({&events[2], &events[0], &events[1]});
  std::vector<std::string> results = sync_wait(when_all(std::move(tasks)), &io);
  EXPECT_EQ(results, (std::vector<std::string>{"r0", "r1", "r2"}));
  EXPECT_EQ(log, (std::vector<std::string>{"start 0", "start 1", "start 2", "resume 2", "resume 0",
                                           "resume 1"}));
  // One wait per event: no coroutine was ready between the sets.
  EXPECT_EQ(io.waits(), 3);
}

// A task may set another task's event: the waiter is queued, not resumed inside `set`.
TEST(WhenAll, EventSetByAnotherTaskResumesAfterTheSetterGoesOn) {
  std::vector<std::string> log;
  Event e;
  auto waiter = [&]() -> Task<int> {
    co_await e;
    log.push_back("waiter resumed");
    co_return 1;
  };
  auto setter = [&]() -> Task<int> {
    e.set();
    log.push_back("setter after set");
    co_return 2;
  };
  std::vector<Task<int>> tasks;
  tasks.push_back(waiter());
  tasks.push_back(setter());
  EXPECT_EQ(sync_wait(when_all(std::move(tasks))), (std::vector<int>{1, 2}));
  // The setter finishes its step before the waiter resumes, even though the waiter comes first in
  // the input.
  EXPECT_EQ(log, (std::vector<std::string>{"setter after set", "waiter resumed"}));
}

TEST(WhenAll, FirstFailureInInputOrderIsRethrownAfterAllFinished) {
  Event gate;
  int finished = 0;
  auto fail_later = [&](std::string msg) -> Task<int> {
    co_await gate;
    ++finished;
    throw std::runtime_error(msg);
  };
  auto fail_now = [&](std::string msg) -> Task<int> {
    ++finished;
    throw std::runtime_error(msg);
    co_return 0;
  };
  auto ok = [&]() -> Task<int> {
    co_await gate;
    ++finished;
    co_return 1;
  };
  std::vector<Task<int>> tasks;
  tasks.push_back(ok());
  tasks.push_back(fail_later("first"));
  // fail_now throws before the others resume, but "first" is reported because it comes earlier in
  // the input.
  tasks.push_back(fail_now("second"));
  ScriptedIo io({&gate});
  try {
    sync_wait(when_all(std::move(tasks)), &io);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  // The count of 3 shows every task ran to its end before the failure was rethrown.
  EXPECT_EQ(finished, 3);
}

TEST(WhenAll, NestedWhenAllInsideTasks) {
  Event a, b;
  auto leaf = [](Event& e, int v) -> Task<int> {
    co_await e;
    co_return v;
  };
  auto group = [&](int base) -> Task<int> {
    std::vector<Task<int>> inner;
    inner.push_back(leaf(base == 0 ? a : b, base + 1));
    inner.push_back(add_one(base + 1));
    std::vector<int> r = co_await when_all(std::move(inner));
    co_return r[0] + r[1];
  };
  std::vector<Task<int>> outer;
  outer.push_back(group(0));
  outer.push_back(group(10));
  ScriptedIo io({&b, &a});
  // Event b is set first, yet the results stay in input order: group(0) gives 1+2=3 and group(10)
  // gives 11+12=23.
  EXPECT_EQ(sync_wait(when_all(std::move(outer)), &io), (std::vector<int>{3, 23}));
}

// current() is non-null only while sync_wait drives tasks, and it is null again after it returns.
TEST(Executor, CurrentIsSetOnlyInsideSyncWait) {
  EXPECT_EQ(Executor::current(), nullptr);
  Executor* seen = nullptr;
  auto t = [&]() -> Task<int> {
    seen = Executor::current();
    co_return 0;
  };
  sync_wait(t());
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(Executor::current(), nullptr);
}

}  // namespace
}  // namespace keldrun::async
