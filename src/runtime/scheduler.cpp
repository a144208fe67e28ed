// Delayed calls and sequences of one World.
#include <exception>
#include <map>
#include <unordered_map>

#include "platform/engine.h"

namespace vekt {

// Holds the state behind the scheduler: two time-ordered queues, the tables of live invokes and
// sequence roots, and a list for each kind of wait. Queues and lists carry ids rather than
// pointers, and Resume and RunInvoke look the id up again, so removing a table entry is enough to
// cancel work; its leftover queue entry or waiter is ignored when its turn comes.
struct Scheduler::Impl {
  Time& time;
  Log& log;
  // Each started sequence's promise shares this link, so it can outlive the scheduler; the
  // destructor clears the pointer inside it to show that the scheduler is gone.
  std::shared_ptr<SchedulerLink> link = std::make_shared<SchedulerLink>();
  // One counter serves invoke ids, root ids and queue sequence numbers, so none of them collide.
  // It starts at 1, which leaves 0 unused as an id.
  uint64_t nextSeq = 1;

  enum class Kind { Invoke, Resume };
  // Orders by due time, then by registration: with due 2.0 twice, seq 5 runs before seq 9. Since
  // seq is unique, two entries due at the same moment never share a map key and emplace drops
  // neither.
  struct Key {
    double due;
    uint64_t seq;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
  };
  struct Timed {
    Kind kind;
    uint64_t id;  // invoke id, or sequence root
    // The coroutine to continue, which may be nested inside the root's own; empty for Invoke
    // entries.
    std::coroutine_handle<> h;
  };
  struct InvokeEntry {
    const Component* owner;
    std::string name;
    std::function<void()> call;
    // Seconds between repeats; zero or less means the call runs once.
    float rate;
    bool unscaled;
  };
  struct Root {
    Task::Handle h;
    const Component* owner;
    // Set while the sequence's code is on the stack. A coroutine must not be destroyed while it
    // runs, so StopRoot then only sets stopRequested and Resume destroys the root once it has
    // suspended.
    bool running = false;
    bool stopRequested = false;
  };
  struct Waiter {
    uint64_t root;
    std::coroutine_handle<> h;
    int64_t frame = 0;
    std::function<bool()> until;
  };

  std::map<Key, Timed> scaled, unscaled;
  std::unordered_map<uint64_t, InvokeEntry> invokes;
  std::unordered_map<uint64_t, Root> roots;
  // Ids by owner, so that cancelling or stopping one owner's work never scans everyone's.
  std::unordered_map<const Component*, std::vector<uint64_t>> invokesOf, rootsOf;

  static void Unlist(std::unordered_map<const Component*, std::vector<uint64_t>>& index,
                     const Component* owner, uint64_t id) {
    auto it = index.find(owner);
    if (it == index.end()) return;
    auto& ids = it->second;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == id) {
        // Overwrites the id with the last one and shortens the list, which avoids shifting but
        // does not keep the ids in order.
        ids[i] = ids.back();
        ids.pop_back();
        break;
      }
    if (ids.empty()) index.erase(it);
  }
  void EraseInvoke(std::unordered_map<uint64_t, InvokeEntry>::iterator it) {
    // Must come before the erase, because the owner is read from the entry itself.
    Unlist(invokesOf, it->second.owner, it->first);
    invokes.erase(it);
  }
  std::vector<Waiter> frameWaits, endWaits, fixedWaits, conditions, ready;

  Impl(Time& t, Log& l) : time(t), log(l) { link->scheduler = nullptr; }

  double Now(bool unscaledClock) const {
    return unscaledClock ? static_cast<double>(time.unscaledTime) : time.timeAsDouble;
  }

  void Resume(uint64_t rootId, std::coroutine_handle<> h) {
    auto it = roots.find(rootId);
    if (it == roots.end() || !h) return;
    it->second.running = true;
    h.resume();
    // Starting another sequence can rehash the table, which invalidates the old iterator, so the
    // root is looked up afresh.
    it = roots.find(rootId);  // the sequence may have started others
    if (it == roots.end()) return;
    it->second.running = false;
    Root& r = it->second;
    // Tests the root's own handle, not the resumed `h`: a nested coroutine may have been the one
    // that continued, and the root is finished only when its outermost coroutine is.
    if (r.h.done() || r.stopRequested) {
      if (r.h.done() && r.h.promise().error) {
        try {
          std::rethrow_exception(r.h.promise().error);
        } catch (const std::exception& e) {
          log.Error(std::string("A sequence failed: ") + e.what());
        } catch (...) {
          log.Error("A sequence failed with an unknown error");
        }
      }
      Destroy(it);
    }
  }

  void Destroy(std::unordered_map<uint64_t, Root>::iterator it) {
    Task::Handle h = it->second.h;
    Unlist(rootsOf, it->second.owner, it->first);
    // The entry goes before the frame does: destructors of the sequence's locals may call back
    // into the scheduler and must find this root already gone.
    roots.erase(it);
    if (h) h.destroy();  // also destroys every nested sequence it was waiting on
  }

  void StopRoot(uint64_t id) {
    auto it = roots.find(id);
    if (it == roots.end()) return;
    if (it->second.running) {
      it->second.stopRequested = true;
      return;
    }
    Destroy(it);
  }

  void RunInvoke(uint64_t id, std::map<Key, Timed>& queue, const Key& key) {
    auto it = invokes.find(id);
    if (it == invokes.end()) return;
    // Copied because the entry can disappear before or during the call, either through EraseInvoke
    // below or when the callback cancels itself.
    std::function<void()> call = it->second.call;
    float rate = it->second.rate;
    if (rate > 0) {
      // The repeat is queued before the call, so a callback may cancel its own repetition. It
      // counts from the planned time, not the actual one: due at 1.0 with rate 0.5 but run at 1.2,
      // the next is due at 1.5, so delays do not add up.
      Key next{key.due + rate, nextSeq++};
      queue.emplace(next, Timed{Kind::Invoke, id, {}});
    } else {
      EraseInvoke(it);
    }
    try {
      call();
    } catch (const std::exception& e) {
      log.Error(std::string("A delayed call failed: ") + e.what());
    }
  }

  // Runs what is due by `now`, but only entries numbered below `seqLimit`, which leaves out those
  // queued during this pass. Without the limit, a zero-delay call that queues itself again would
  // loop forever. A repeat that has fallen behind therefore catches up by one call per pass.
  void RunQueue(std::map<Key, Timed>& queue, double now, uint64_t seqLimit) {
    for (;;) {
      // The search restarts from the front each time, because the call just run may have added
      // entries anywhere in the queue.
      auto it = queue.begin();
      while (it != queue.end() && it->first.due <= now && it->first.seq >= seqLimit) ++it;
      if (it == queue.end() || it->first.due > now) return;
      Key key = it->first;
      Timed t = it->second;
      queue.erase(it);
      if (t.kind == Kind::Invoke)
        RunInvoke(t.id, queue, key);
      else
        Resume(t.id, t.h);
    }
  }

  void RunWaiters(std::vector<Waiter>& list) {
    std::vector<Waiter> now;
    // Emptying the list first means that a sequence which waits again on the same list is resumed
    // by the next run, and that the loop never walks a vector that is growing.
    now.swap(list);
    for (auto& w : now) Resume(w.root, w.h);
  }
};

Scheduler::Scheduler(Time& time, Log& log) : impl_(std::make_unique<Impl>(time, log)) {
  impl_->link->scheduler = this;
}

Scheduler::~Scheduler() {
  // Cleared before the frames are destroyed, so code running in their destructors can already see
  // through the link that there is no scheduler.
  impl_->link->scheduler = nullptr;
  while (!impl_->roots.empty()) impl_->Destroy(impl_->roots.begin());
}

uint64_t Scheduler::Invoke(Component* owner, std::string name, float delay, std::function<void()> call,
                           float rate, bool unscaled) {
  uint64_t id = impl_->nextSeq++;
  if (delay < 0) delay = 0;
  impl_->invokes.emplace(id, Impl::InvokeEntry{owner, std::move(name), std::move(call), rate, unscaled});
  impl_->invokesOf[owner].push_back(id);
  auto& q = unscaled ? impl_->unscaled : impl_->scaled;
  // The invoke's id doubles as the sequence number of its first queue entry; repeats draw fresh
  // numbers.
  q.emplace(Impl::Key{impl_->Now(unscaled) + delay, id}, Impl::Timed{Impl::Kind::Invoke, id, {}});
  return id;
}

void Scheduler::Cancel(uint64_t id) {
  impl_->invokes.erase(id);
}

void Scheduler::CancelInvoke(const Component* owner, std::string_view name) {
  auto listed = impl_->invokesOf.find(owner);
  if (listed == impl_->invokesOf.end()) return;
  // Copied because EraseInvoke edits this very list and removes it once it is empty.
  std::vector<uint64_t> ids = listed->second;
  for (uint64_t id : ids) {
    auto it = impl_->invokes.find(id);
    if (it != impl_->invokes.end() && (name.empty() || it->second.name == name)) impl_->EraseInvoke(it);
  }
}

bool Scheduler::IsInvoking(const Component* owner, std::string_view name) const {
  auto listed = impl_->invokesOf.find(owner);
  if (listed == impl_->invokesOf.end()) return false;
  if (name.empty()) return true;
  for (uint64_t id : listed->second)
    if (auto it = impl_->invokes.find(id); it != impl_->invokes.end() && it->second.name == name) return true;
  return false;
}

// Takes over the coroutine and runs it at once up to its first suspension, so the sequence may
// already be over when the handle is returned.
CoroutineHandle Scheduler::Start(Component* owner, Task task) {
  if (!task.valid()) return {};
  Task::Handle h = task.release();
  uint64_t id = impl_->nextSeq++;
  // The link and root id must be in the promise before the first resume, since the sequence can
  // register a wait during it.
  h.promise().link = impl_->link;
  h.promise().root = id;
  impl_->roots.emplace(id, Impl::Root{h, owner});
  impl_->rootsOf[owner].push_back(id);
  impl_->Resume(id, h);
  return CoroutineHandle{id};
}

void Scheduler::Stop(CoroutineHandle handle) {
  impl_->StopRoot(handle.id);
}

void Scheduler::StopAll(const Component* owner) {
  auto listed = impl_->rootsOf.find(owner);
  if (listed == impl_->rootsOf.end()) return;
  std::vector<uint64_t> ids = listed->second;
  for (uint64_t id : ids) impl_->StopRoot(id);
}

bool Scheduler::IsRunning(CoroutineHandle handle) const {
  auto it = impl_->roots.find(handle.id);
  // A sequence that has stopped itself counts as not running from that moment, although its root
  // stays in the table until it suspends.
  return it != impl_->roots.end() && !it->second.stopRequested;
}

size_t Scheduler::runningCount() const {
  return impl_->roots.size();
}
size_t Scheduler::pendingInvokeCount() const {
  return impl_->invokes.size();
}

void Scheduler::RunDue() {
  // Taken once for both queues, so a scaled call that queues an unscaled one with no delay does
  // not see it run in the same pass.
  uint64_t limit = impl_->nextSeq;
  impl_->RunQueue(impl_->scaled, impl_->Now(false), limit);
  impl_->RunQueue(impl_->unscaled, impl_->Now(true), limit);

  // Frame waits registered in an earlier frame.
  {
    std::vector<Impl::Waiter> due, keep;
    // A wait made in frame 10 is kept while frameCount is 10 and resumed in frame 11, even if it
    // was registered before this phase of frame 10.
    for (auto& w : impl_->frameWaits) (w.frame < impl_->time.frameCount ? due : keep).push_back(w);
    impl_->frameWaits.swap(keep);
    for (auto& w : due) impl_->Resume(w.root, w.h);
  }
  // Condition waits registered before this phase.
  {
    std::vector<Impl::Waiter> pending;
    pending.swap(impl_->conditions);
    std::vector<Impl::Waiter> keep;
    for (auto& w : pending) {
      // Checked before the condition is called, as it may refer to locals of a sequence that has
      // been stopped and destroyed.
      if (!impl_->roots.count(w.root)) continue;
      bool met = false;
      try {
        met = w.until();
      } catch (const std::exception& e) {
        impl_->log.Error(std::string("A wait condition failed: ") + e.what());
        // A condition that throws ends the whole sequence; the exception is logged, not passed
        // into the coroutine.
        impl_->StopRoot(w.root);
        continue;
      }
      if (met)
        impl_->Resume(w.root, w.h);
      else
        keep.push_back(std::move(w));
    }
    // Waits registered while resuming go after the ones carried over.
    for (auto& w : impl_->conditions) keep.push_back(std::move(w));
    impl_->conditions.swap(keep);
  }
  impl_->RunWaiters(impl_->ready);
}

void Scheduler::RunEndOfFrame() {
  impl_->RunWaiters(impl_->endWaits);
}
void Scheduler::RunFixedStep() {
  impl_->RunWaiters(impl_->fixedWaits);
}

void Scheduler::OwnerGone(const Component* owner) {
  CancelInvoke(owner);
  StopAll(owner);
}

void Scheduler::WaitTime(uint64_t root, std::coroutine_handle<> h, double seconds, bool unscaled) {
  auto& q = unscaled ? impl_->unscaled : impl_->scaled;
  // The fresh sequence number makes even a zero-second wait made during RunDue last until the next
  // RunDue.
  q.emplace(Impl::Key{impl_->Now(unscaled) + seconds, impl_->nextSeq++},
            Impl::Timed{Impl::Kind::Resume, root, h});
}
void Scheduler::WaitFrame(uint64_t root, std::coroutine_handle<> h) {
  impl_->frameWaits.push_back({root, h, impl_->time.frameCount, {}});
}
void Scheduler::WaitEndOfFrame(uint64_t root, std::coroutine_handle<> h) {
  impl_->endWaits.push_back({root, h});
}
void Scheduler::WaitFixedStep(uint64_t root, std::coroutine_handle<> h) {
  impl_->fixedWaits.push_back({root, h});
}
void Scheduler::WaitCondition(uint64_t root, std::coroutine_handle<> h, std::function<bool()> until) {
  impl_->conditions.push_back({root, h, 0, std::move(until)});
}
void Scheduler::Ready(uint64_t root, std::coroutine_handle<> h) {
  impl_->ready.push_back({root, h});
}

namespace detail {
void SchedulerWaitTime(Scheduler& s, uint64_t r, std::coroutine_handle<> h, double sec, bool un) {
  s.WaitTime(r, h, sec, un);
}
void SchedulerWaitFrame(Scheduler& s, uint64_t r, std::coroutine_handle<> h) {
  s.WaitFrame(r, h);
}
void SchedulerWaitEndOfFrame(Scheduler& s, uint64_t r, std::coroutine_handle<> h) {
  s.WaitEndOfFrame(r, h);
}
void SchedulerWaitFixedStep(Scheduler& s, uint64_t r, std::coroutine_handle<> h) {
  s.WaitFixedStep(r, h);
}
void SchedulerWaitCondition(Scheduler& s, uint64_t r, std::coroutine_handle<> h, std::function<bool()> u) {
  s.WaitCondition(r, h, std::move(u));
}
void SchedulerReady(Scheduler& s, uint64_t r, std::coroutine_handle<> h) {
  s.Ready(r, h);
}
}  // namespace detail

}  // namespace vekt
