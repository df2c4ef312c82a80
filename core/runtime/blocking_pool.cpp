/*
 * Runs blocking jobs on a limited number of threads, started on demand and ended after an idle
 * spell. submit hands a job to an idle thread, or queues it and starts another thread while below
 * the limit; serve is the loop of such a thread. A job gets true when it runs and false when it is
 * refused. Slots, queue and idle list are shared under mutex_, while jobs and joins run outside
 * it.
 */
#include "core/runtime/blocking_pool.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "core/util/panic.hpp"

namespace korvale::runtime {

// A limit of 0 becomes 1, since with 0 no thread would start and queued jobs would wait for ever.
BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads,
                           std::chrono::nanoseconds keep_alive)
    : name_(std::move(thread_name)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() { close(); }

void BlockingPool::submit(Job job) {
  std::list<Slot> done;
  bool refused = false;
  {
    util::LockGuard lock(mutex_);
    done = take_done();
    if (closed_) {
      refused = true;
    } else if (!idle_.empty()) {
      Slot* slot = idle_.back();
      // Taken off the idle list under the lock, so that a second submit cannot overwrite handed.
      idle_.pop_back();
      slot->handed = std::move(job);
      slot->wake.notify_one();
    } else {
      // With a limit of 2 and both threads busy, a third job just waits here: serve looks at the
      // queue again after each job.
      queue_.push_back(std::move(job));
      if (live_ < max_threads_) {
        Slot& slot = slots_.emplace_back();
        // The new thread waits for this lock before it looks at its slot.
        auto thread = util::NamedThread::spawn(
            name_, [pool = shared_from_this(), s = &slot] { serve(pool, s); });
        if (thread) {
          slot.thread = std::move(*thread);
          ++live_;
        } else {
          slots_.pop_back();
          log::error("runtime", "{}: cannot start a blocking thread: {}", name_,
                     thread.error().message());
          if (live_ == 0) {
            // Nobody would ever run it.
            job = std::move(queue_.back());
            queue_.pop_back();
            refused = true;
          }
        }
      }
    }
  }
  for (auto& slot : done) slot.thread.join();
  if (refused) job(false);
}

void BlockingPool::close() {
  std::deque<Job> queued;
  std::list<Slot> to_join;
  {
    util::LockGuard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queued.swap(queue_);
    to_join = take_done();
    for (auto it = slots_.begin(); it != slots_.end();) {
      // A running job is not waited for; the thread's own shared_ptr keeps the pool and this slot
      // alive until it ends.
      if (it->busy) {
        // Its slot stays: the thread still writes to it when its job ends.
        it->thread.detach();
        ++it;
      } else {
        // Refused like the queued ones: the thread has not started it.
        if (it->handed) {
          queued.push_back(std::move(*it->handed));
          it->handed.reset();
        }
        // Splicing keeps the node's address, so the thread's Slot pointer stays valid; it++ steps
        // on before the node changes lists.
        to_join.splice(to_join.end(), slots_, it++);
      }
    }
    for (Slot* slot : idle_) slot->wake.notify_one();
  }
  for (auto& job : queued) job(false);
  // Joined after the lock is released, because these threads need mutex_ to see closed_ and leave
  // serve.
  for (auto& slot : to_join) slot.thread.join();
}

std::list<BlockingPool::Slot> BlockingPool::take_done() {
  std::list<Slot> done;
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done) {
      done.splice(done.end(), slots_, it++);
    } else {
      ++it;
    }
  }
  return done;
}

void BlockingPool::serve(std::shared_ptr<BlockingPool> pool, Slot* slot) {
  util::UniqueLock lock(pool->mutex_);
  for (;;) {
    if (slot->handed || !pool->queue_.empty()) {
      Job job;
      if (slot->handed) {
        job = std::move(*slot->handed);
        slot->handed.reset();
      } else {
        job = std::move(pool->queue_.front());
        pool->queue_.pop_front();
      }
      slot->busy = true;
      lock.unlock();
      try {
        job(true);
      } catch (const std::exception& e) {
        log::error("runtime", "{}: a blocking job threw: {}", pool->name_, e.what());
        util::report_panic(pool->name_, e.what());
      } catch (...) {
        log::error("runtime", "{}: a blocking job threw", pool->name_);
        util::report_panic(pool->name_, "unknown exception");
      }
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      slot->busy = false;
      continue;
    }
    if (pool->closed_) break;
    pool->idle_.push_back(slot);
    const bool woken = slot->wake.wait_for(lock, pool->keep_alive_, [&]() REQUIRES(pool->mutex_) {
      return slot->handed.has_value() || pool->closed_;
    });
    // A job handed over took the slot off the idle list already.
    if (!slot->handed) std::erase(pool->idle_, slot);
    // Timed out with nothing handed over. The queue is empty too, because submit does not queue
    // while a slot is listed as idle.
    if (!woken) break;
  }
  slot->done = true;
  --pool->live_;
}

}  // namespace korvale::runtime
