#pragma once
// A value behind a lock that remembers whether a holder failed while holding it ("poisoned").
// A poisoned lock gives no access: the taker reports the lock by its name and fails.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace orlix::shell {

template <class T, class Mutex = std::mutex>
class Poisonable {
 public:
  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  template <bool Shared>
  class Guard {
   public:
    Guard(Poisonable& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {
      if constexpr (Shared)
        owner_->mutex_.lock_shared();
      else
        owner_->mutex_.lock();
    }
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      if constexpr (Shared)
        owner_->mutex_.unlock_shared();
      else
        owner_->mutex_.unlock();
    }
    std::conditional_t<Shared, const T&, T&> operator*() const { return owner_->value_; }
    std::conditional_t<Shared, const T*, T*> operator->() const { return &owner_->value_; }

   private:
    Poisonable* owner_;
    int exceptions_;
  };

  // Exclusive access; none when the lock is poisoned.
  std::optional<Guard<false>> lock() {
    Guard<false> g(*this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard<false>>(std::move(g));
  }
  // Exclusive access whether poisoned or not, for takers that go on with the value as it is.
  Guard<false> lock_taking_over() { return Guard<false>(*this); }
  // Shared access (reader-writer locks only); none when poisoned.
  std::optional<Guard<true>> lock_shared() {
    Guard<true> g(*this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard<true>>(std::move(g));
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace orlix::shell
