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
