/*
 * Checks that each Reply delivers one answer, whether it is used twice, dropped, moved or assigned
 * over, and that answers given on many threads are delivered on one loop thread. The second test
 * runs a small job queue in place of the real loop and reads its counters only after that queue
 * has been joined.
 */
#include "app/commands/reply.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/base/command_error.hpp"

namespace korvale::app::commands {
namespace {

TEST(Reply, AnswersExactlyOnceAndADroppedOneSaysSo) {
  std::vector<Answer> got;
  const auto deliver = [&got](Answer o) { got.push_back(std::move(o)); };
  {
    Reply r(deliver);
    r.resolve(1);
    r.refuse("ignored");
  }
  { Reply dropped(deliver); }
  {
    Reply first(deliver);
    Reply moved = std::move(first);  // the moved-from one answers nothing
    moved.refuse("bad \xff byte");
  }
  {
    Reply target(deliver);
    // The old call is rejected during the assignment. The new one is dropped at the end of the
    // block into a deliver that ignores it, so this block adds one entry and the total is four.
    target = Reply([](Answer) {});  // the call it held is dropped, so it answers
  }
  const std::string dropped = shell_error_json("other", "the command ended without an answer");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], Answer("1"));
  EXPECT_EQ(got[1], Answer(std::unexpected(dropped)));
  EXPECT_EQ(got[2], Answer(std::unexpected(std::string("bad \xef\xbf\xbd byte"))));
  EXPECT_EQ(got[3], Answer(std::unexpected(dropped)));
}

// A stand-in for the GTK main loop: jobs posted from any thread run on one thread, in order.
class MainLoop {
 public:
  MainLoop() : thread_([this] { run(); }) {}
  ~MainLoop() {
    // An empty job is the stop mark. It queues behind the jobs already posted, so those still run
    // before the join.
    post({});
    thread_.join();
  }
  void post(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    while (true) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Released before the job runs, so other threads can post meanwhile and a job may itself
      // post without deadlock.
      lock.unlock();
      if (!job) return;
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  // Declared last: the thread starts in the constructor and uses the members above at once.
  std::thread thread_;
};

TEST(Reply, AnswersFromAnyThreadArriveOnTheMainLoopOnceEach) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 200;
  std::vector<int> delivered(kThreads * kPerThread, 0);
  std::atomic<int> off_loop{0};
  {
    MainLoop loop;
    const Poster post = [&loop](std::move_only_function<void()> job) { loop.post(std::move(job)); };
    std::vector<Reply> replies;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
      replies.emplace_back(posted(post, [&, i, main = loop.id()](Answer o) {
        if (std::this_thread::get_id() != main) ++off_loop;
        // Adds 1 for a result and 100 for an error, so a lost answer leaves 0, a doubled one 2 and
        // a rejection 100; only exactly one success counts below.
        delivered[i] += o.has_value() ? 1 : 100;
      }));
    }
    std::vector<std::thread> answerers;
    for (int t = 0; t < kThreads; ++t) {
      answerers.emplace_back([&, t] {
        // The ranges do not overlap: thread 2 takes replies 400 to 599, so no Reply is shared
        // between threads.
        for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) {
          Reply mine = std::move(replies[i]);
          mine.resolve(Result());
          mine.resolve(Result(std::string("again")));
        }
      });
    }
    // Answerers finish before the loop is destroyed at the end of the block, so nothing is posted
    // after its stop mark.
    for (auto& a : answerers) a.join();
  }
  EXPECT_EQ(off_loop.load(), 0);
  EXPECT_EQ(std::ranges::count(delivered, 1), kThreads * kPerThread);
}

}  // namespace
}  // namespace korvale::app::commands
