#include "core/runtime/blocking_pool.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "core/log/log.hpp"

namespace korvale::runtime {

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
    std::lock_guard lock(mutex_);
    done = take_done();
    if (closed_) {
      refused = true;
    } else {
      queue_.push_back(std::move(job));
      if (queue_.size() <= idle_) {
        work_.notify_one();
      } else if (live_ < max_threads_) {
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
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queued.swap(queue_);
    to_join = take_done();
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->busy) {
        // Its slot stays: the thread still writes to it when its job ends.
        it->thread.detach();
        ++it;
      } else {
        to_join.splice(to_join.end(), slots_, it++);
      }
    }
    work_.notify_all();
  }
  for (auto& job : queued) job(false);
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
  std::unique_lock lock(pool->mutex_);
  for (;;) {
    if (!pool->queue_.empty()) {
      Job job = std::move(pool->queue_.front());
      pool->queue_.pop_front();
      slot->busy = true;
      lock.unlock();
      try {
        job(true);
      } catch (const std::exception& e) {
        log::error("runtime", "{}: a blocking job threw: {}", pool->name_, e.what());
      } catch (...) {
        log::error("runtime", "{}: a blocking job threw", pool->name_);
      }
      job = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      slot->busy = false;
      continue;
    }
    if (pool->closed_) break;
    ++pool->idle_;
    const bool woken = pool->work_.wait_for(lock, pool->keep_alive_,
                                            [&] { return !pool->queue_.empty() || pool->closed_; });
    --pool->idle_;
    if (!woken) break;
  }
  slot->done = true;
  --pool->live_;
}

}  // namespace korvale::runtime
