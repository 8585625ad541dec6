#pragma once
// An unbounded channel between long-lived threads: any number of senders, one receiver.
// The channel closes when the last sender is gone; the receiver then drains what is left.
// Once the receiver is gone, sending fails: nobody would ever take the item.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace orlix {

// Why a receive that does not wait for ever came back without an item.
enum class RecvError {
  Empty,    // nothing there now (try_recv)
  Timeout,  // nothing arrived in time (recv_for)
  Closed,   // every sender is gone and nothing is left
};

template <class T>
class Channel {
  struct State {
    // Guards items, senders and receiver_alive.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    // A moved-from sender no longer counts as one.
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        detach();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    Sender& operator=(const Sender& o) {
      if (this != &o) {
        detach();
        state_ = o.state_;
        attach();
      }
      return *this;
    }
    ~Sender() { detach(); }
    // false, and the item dropped, when the receiver is gone.
    [[nodiscard]] bool send(T item) {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        state_->items.push_back(std::move(item));
      }
      state_->cv.notify_one();
      return true;
    }

   private:
    void attach() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void detach() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->cv.notify_all();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }
    // The next item; none once every sender is gone and nothing is left.
    std::optional<T> recv() {
      std::unique_lock lock(state_->mutex);
      state_->cv.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }

    // The next item if one is there, without waiting.
    std::expected<T, RecvError> try_recv() {
      std::lock_guard lock(state_->mutex);
      return take(RecvError::Empty);
    }
    // The next item, waiting at most `timeout`.
    template <class Rep, class Period>
    std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(state_->mutex);
      state_->cv.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
      return take(RecvError::Timeout);
    }

   private:
    // Called with the mutex held; `none` is the answer when nothing is there but senders are.
    std::expected<T, RecvError> take(RecvError none) {
      if (state_->items.empty()) return std::unexpected(state_->senders == 0 ? RecvError::Closed : none);
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    // Items nobody will take are dropped with the receiver.
    void close() {
      if (!state_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->items);
      }
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace orlix
