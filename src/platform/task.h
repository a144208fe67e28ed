// Resumable sequences (C++20 coroutines) and the waits they can make.
//
//   Task Fade(float seconds) {
//     co_await Seconds{seconds};           // scaled engine time
//     co_await NextFrame{};                // the next frame's scheduler phase
//     co_await EndOfFrame{};               // after this frame's late update
//     co_await WaitUntil{[&] { return done; }};
//     WebResponse r = co_await request;    // an asynchronous operation (Future<T>)
//     co_await OtherTask();                // a nested sequence, run to its end
//   }
//
// A Task is started by Component::StartCoroutine (or Scheduler::Start) and runs at once until its first
// wait. Waits resume on the main thread in the scheduler phase of a frame (see engine.h for the frame
// order). Stopping a sequence destroys it together with every nested sequence it is waiting on;
// sequences are stopped when their owner is destroyed or disabled.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vekt {

class Scheduler;

// Shared link to a scheduler that outlives it: asynchronous operations completing after the World
// has gone find it empty and do nothing.
struct SchedulerLink {
  Scheduler* scheduler = nullptr;
};

struct Seconds {
  float value;
};
// Unscaled seconds (keeps running while the time scale is 0).
struct RealSeconds {
  float value;
};
struct NextFrame {};
struct EndOfFrame {};
// Resumes right after the next physics step.
struct FixedStep {};
struct WaitUntil {
  std::function<bool()> condition;
};
struct WaitWhile {
  std::function<bool()> condition;
};

class Task {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(Handle h) noexcept {
      if (auto c = h.promise().continuation) return c;
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  struct promise_type {
    std::shared_ptr<SchedulerLink> link;
    uint64_t root = 0;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    // The waits a sequence can make.
    auto await_transform(Seconds s);
    auto await_transform(RealSeconds s);
    auto await_transform(NextFrame);
    auto await_transform(EndOfFrame);
    auto await_transform(FixedStep);
    auto await_transform(WaitUntil w);
    auto await_transform(WaitWhile w);
    auto await_transform(Task&& child);
    template <class A>
    A&& await_transform(A&& awaitable) {
      return std::forward<A>(awaitable);
    }
  };

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool valid() const { return bool(h_); }
  Handle release() { return std::exchange(h_, {}); }

 private:
  void Reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// Identifies a running sequence; 0 is none.
struct CoroutineHandle {
  uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(CoroutineHandle, CoroutineHandle) = default;
};

namespace detail {

// Registers a suspended sequence with the scheduler; defined in the runtime.
void SchedulerWaitTime(Scheduler& s, uint64_t root, std::coroutine_handle<> h, double seconds, bool unscaled);
void SchedulerWaitFrame(Scheduler& s, uint64_t root, std::coroutine_handle<> h);
void SchedulerWaitEndOfFrame(Scheduler& s, uint64_t root, std::coroutine_handle<> h);
void SchedulerWaitFixedStep(Scheduler& s, uint64_t root, std::coroutine_handle<> h);
void SchedulerWaitCondition(Scheduler& s, uint64_t root, std::coroutine_handle<> h,
                            std::function<bool()> until);
void SchedulerReady(Scheduler& s, uint64_t root, std::coroutine_handle<> h);

template <class Register>
struct SchedAwaiter {
  Register reg;
  bool ready = false;
  bool await_ready() const noexcept { return ready; }
  void await_suspend(Task::Handle h) {
    auto& p = h.promise();
    if (p.link && p.link->scheduler) reg(*p.link->scheduler, p.root, h);
  }
  void await_resume() const noexcept {}
};
template <class R>
SchedAwaiter<R> MakeAwaiter(R r, bool ready = false) {
  return SchedAwaiter<R>{std::move(r), ready};
}

struct ChildAwaiter {
  Task child;
  Task::Handle h;
  bool await_ready() const noexcept { return !h || h.done(); }
  std::coroutine_handle<> await_suspend(Task::Handle parent) {
    auto& cp = h.promise();
    cp.link = parent.promise().link;
    cp.root = parent.promise().root;
    cp.continuation = parent;
    return h;
  }
  void await_resume() {
    if (h && h.promise().error) std::rethrow_exception(h.promise().error);
  }
};

}  // namespace detail

inline auto Task::promise_type::await_transform(Seconds s) {
  return detail::MakeAwaiter([v = s.value](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) {
    detail::SchedulerWaitTime(sc, r, h, v, false);
  });
}
inline auto Task::promise_type::await_transform(RealSeconds s) {
  return detail::MakeAwaiter([v = s.value](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) {
    detail::SchedulerWaitTime(sc, r, h, v, true);
  });
}
inline auto Task::promise_type::await_transform(NextFrame) {
  return detail::MakeAwaiter(
      [](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) { detail::SchedulerWaitFrame(sc, r, h); });
}
inline auto Task::promise_type::await_transform(EndOfFrame) {
  return detail::MakeAwaiter([](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) {
    detail::SchedulerWaitEndOfFrame(sc, r, h);
  });
}
inline auto Task::promise_type::await_transform(FixedStep) {
  return detail::MakeAwaiter(
      [](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) { detail::SchedulerWaitFixedStep(sc, r, h); });
}
inline auto Task::promise_type::await_transform(WaitUntil w) {
  bool now = w.condition && w.condition();
  return detail::MakeAwaiter(
      [c = std::move(w.condition)](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) mutable {
        detail::SchedulerWaitCondition(sc, r, h, std::move(c));
      },
      now || !w.condition);
}
inline auto Task::promise_type::await_transform(WaitWhile w) {
  bool now = !w.condition || !w.condition();
  auto until = [c = std::move(w.condition)] { return !c(); };
  return detail::MakeAwaiter(
      [u = std::move(until)](Scheduler& sc, uint64_t r, std::coroutine_handle<> h) mutable {
        detail::SchedulerWaitCondition(sc, r, h, std::move(u));
      },
      now);
}
inline auto Task::promise_type::await_transform(Task&& child) {
  Task::Handle h = child.release();
  return detail::ChildAwaiter{Task(h), h};
}

// ---------------------------------------------------------------------------------------------
// Asynchronous operations: a Promise<T> completed by a service (a web request, say) and a Future<T>
// that a sequence awaits. Completion never resumes the sequence from inside the service's code: the
// sequence resumes in the scheduler phase, in order of completion. A Future abandoned by a stopped
// sequence is harmless.
namespace detail {
template <class T>
struct AsyncState {
  std::optional<T> value;
  std::shared_ptr<SchedulerLink> link;
  uint64_t root = 0;
  std::coroutine_handle<> waiter;
};
}  // namespace detail

template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<detail::AsyncState<T>> s) : s_(std::move(s)) {}
  bool valid() const { return bool(s_); }
  bool done() const { return s_ && s_->value.has_value(); }
  const T& get() const { return *s_->value; }

  bool await_ready() const noexcept { return done(); }
  void await_suspend(Task::Handle h) {
    s_->link = h.promise().link;
    s_->root = h.promise().root;
    s_->waiter = h;
  }
  T await_resume() { return *s_->value; }

 private:
  std::shared_ptr<detail::AsyncState<T>> s_;
};

template <class T>
class Promise {
 public:
  Promise() : s_(std::make_shared<detail::AsyncState<T>>()) {}
  Future<T> future() const { return Future<T>(s_); }
  bool done() const { return s_->value.has_value(); }
  void Complete(T value) {
    if (s_->value) return;
    s_->value = std::move(value);
    if (s_->waiter && s_->link && s_->link->scheduler) {
      detail::SchedulerReady(*s_->link->scheduler, s_->root, std::exchange(s_->waiter, {}));
    }
  }

 private:
  std::shared_ptr<detail::AsyncState<T>> s_;
};

}  // namespace vekt
