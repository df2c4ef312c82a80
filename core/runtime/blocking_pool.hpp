#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/mutex.hpp"
#include "core/util/thread.hpp"

namespace korvale::runtime {

// Threads for calls that may block (fsync'd saves, the credential store, HTTP), so that they
// never hold up a runtime's worker. Grows on demand up to `max_threads`, one thread per job
// waiting; a thread that stayed idle for `keep_alive` ends. A job goes to the thread that became
// idle last, so that the threads a burst started end once the work is light again instead of
// taking turns at it. Any thread.
class BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  // Called once: with true on a pool thread, or with false on the submitting thread when the
  // pool refuses it (closed, or no thread could be started).
  using Job = std::move_only_function<void(bool run)>;

  // Held by std::shared_ptr: its threads share it.
  BlockingPool(std::string thread_name, std::size_t max_threads,
               std::chrono::nanoseconds keep_alive);
  ~BlockingPool();

  void submit(Job job);
  // Refuses every later job and the queued ones; joins the idle threads. A thread in the middle
  // of a job is left to finish it and end on its own: no job is waited for.
  void close();

 private:
  struct Slot {
    util::NamedThread thread;
    std::condition_variable_any wake;
    std::optional<Job> handed;  // a job given to this thread while it was idle
    bool busy = false;
    bool done = false;
  };

  static void serve(std::shared_ptr<BlockingPool> pool, Slot* slot);
  // Takes the threads that ended out of the list; the caller joins them outside the lock.
  std::list<Slot> take_done() REQUIRES(mutex_);

  const std::string name_;
  const std::size_t max_threads_;
  const std::chrono::nanoseconds keep_alive_;

  // Also guards the slots' fields.
  util::Mutex mutex_;
  // Jobs no thread was free for; taken by the next one that finishes.
  std::deque<Job> queue_ GUARDED_BY(mutex_);
  std::list<Slot> slots_ GUARDED_BY(mutex_);
  std::vector<Slot*> idle_ GUARDED_BY(mutex_);  // the one that became idle last at the back
  std::size_t live_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace korvale::runtime
