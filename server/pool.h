// A pool of database connections that grows with demand: a lease takes an idle connection, or
// opens one more while fewer than `max` are open, and only past that waits for one to come back.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vekt::backend {

template <typename Connection>
class ConnectionPool {
 public:
  using Open = std::function<std::unique_ptr<Connection>()>;

  ConnectionPool(Open open, std::size_t max) : open_(std::move(open)), max_(max) {}

  class Lease {
   public:
    Lease(ConnectionPool& pool, Connection* connection) : pool_(pool), connection_(connection) {}
    ~Lease() { pool_.GiveBack(connection_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }

   private:
    ConnectionPool& pool_;
    Connection* connection_;
  };

  // Throws what opening a connection throws.
  Lease Take() {
    std::unique_lock lock(mu_);
    if (idle_.empty() && open_count_ < max_) {
      ++open_count_;  // the slot is ours; the connection opens outside the lock
      lock.unlock();
      std::unique_ptr<Connection> opened;
      try {
        opened = open_();
      } catch (...) {
        lock.lock();
        --open_count_;
        throw;
      }
      Connection* connection = opened.get();
      lock.lock();
      all_.push_back(std::move(opened));
      return Lease(*this, connection);
    }
    idle_cv_.wait(lock, [&] { return !idle_.empty(); });
    Connection* connection = idle_.back();
    idle_.pop_back();
    return Lease(*this, connection);
  }

 private:
  void GiveBack(Connection* connection) {
    {
      std::lock_guard lock(mu_);
      idle_.push_back(connection);
    }
    idle_cv_.notify_one();
  }

  Open open_;
  std::size_t max_;
  std::mutex mu_;
  std::size_t open_count_ = 0;
  std::vector<std::unique_ptr<Connection>> all_;
  std::vector<Connection*> idle_;
  std::condition_variable idle_cv_;
};

}  // namespace vekt::backend
