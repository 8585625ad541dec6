#include "indexer/ai_queue.hpp"

#include <gtest/gtest.h>

#include "shell/events.hpp"

namespace orlix {
namespace {

TEST(AiQueue, PendingCountIsSignedAndEmittedClampedAtZero) {
  shell::EventBus events;
  std::vector<Json> emitted;
  ASSERT_TRUE(events.listen("ai_queue_status", [&](const Json& payload) { emitted.push_back(payload); }));
  indexer::AiPending pending{0};
  // The writer took a task before its producer counted it.
  EXPECT_EQ(indexer::add_pending(pending, -1, &events), 0);
  EXPECT_EQ(pending.load(), -1);
  EXPECT_EQ(indexer::add_pending(pending, 1, &events), 0);
  EXPECT_EQ(pending.load(), 0);
  EXPECT_EQ(indexer::add_pending(pending, 3), 3);  // no emitter: nothing emitted
  EXPECT_EQ(emitted, (std::vector<Json>{Json(0), Json(0)}));
}

}  // namespace
}  // namespace orlix
