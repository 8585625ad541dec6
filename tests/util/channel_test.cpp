#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orlix {
namespace {

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = Channel<int>::make();
  ASSERT_TRUE(sender.send(1));
  std::optional<Channel<int>::Receiver> held(std::move(receiver));
  EXPECT_EQ(held->recv(), 1);
  held.reset();
  EXPECT_FALSE(sender.send(2));
  Channel<int>::Sender clone = sender;
  EXPECT_FALSE(clone.send(3));
}

TEST(Channel, TheReceiverDrainsAfterTheLastSender) {
  auto [sender, receiver] = Channel<std::string>::make();
  std::thread producer([s = std::move(sender)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.send(std::to_string(i)));
  });
  producer.join();
  int got = 0;
  while (auto item = receiver.recv()) EXPECT_EQ(*item, std::to_string(got++));
  EXPECT_EQ(got, 100);
}

}  // namespace
}  // namespace orlix

namespace orlix {
namespace {

// try_recv and recv_for tell "nothing yet" from "nothing ever again", which the stopping of a
// worker relies on.
TEST(Channel, NonWaitingReceivesTellTimeOutFromClosed) {
  auto [tx, rx] = Channel<int>::make();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(20)).error(), RecvError::Timeout);
  ASSERT_TRUE(tx.send(7));
  EXPECT_EQ(rx.try_recv().value(), 7);
  ASSERT_TRUE(tx.send(8));
  { auto gone = std::move(tx); }
  // What was sent before the close is still delivered, then the close is reported.
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).value(), 8);
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).error(), RecvError::Closed);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
}

TEST(Channel, ATimedReceiveWakesForAnItemSentWhileItWaits) {
  auto [tx, rx] = Channel<int>::make();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    (void)tx.send(1);
  });
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)).value(), 1);
  sender.join();
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(10)).error(), RecvError::Closed);
}

}  // namespace
}  // namespace orlix
