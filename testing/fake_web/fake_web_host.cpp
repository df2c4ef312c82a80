/*
 * Serves GET and POST on a loopback address from scripted replies and records what arrives. A
 * worker logs the request and picks its reply under the mutex, passes the path's latch, and then
 * delivers the body whole, chunked, cut short or stalled, without holding the mutex. Tests script
 * replies, open and close latches and wait for counts through the same guarded state. One
 * condition variable serves all these waits, so each waiter rechecks its own condition on waking.
 */
#include "testing/fake_web/fake_web_host.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <stdexcept>

namespace korvale::testkit {
namespace {

// Held and stalled requests each keep a worker.
constexpr std::size_t kWorkers = 16;
constexpr std::size_t kChunk = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

FakeWebHost::FakeWebHost(std::unique_ptr<httplib::Server> server, std::string host)
    : server_(std::move(server)), host_(std::move(host)) {}

std::unique_ptr<FakeWebHost> FakeWebHost::start(const std::string& host) {
  std::unique_ptr<FakeWebHost> h(new FakeWebHost(std::make_unique<httplib::Server>(), host));
  h->serve();
  return h;
}

// The handlers and the thread keep `this`, so the object must stay at one address until the
// destructor has joined the thread. Returns once the server is running.
void FakeWebHost::serve() {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(std::chrono::milliseconds(500));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fake web host: cannot bind " + host_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets the flag and wakes the waiters before stopping the server, because the join needs workers
// in a latch or a stall to finish first.
FakeWebHost::~FakeWebHost() {
  {
    util::LockGuard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeWebHost::url(std::string_view path) const {
  // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1" becomes
  // "[::1]".
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
         std::string(path);
}

bool FakeWebHost::stopping() const {
  util::LockGuard lock(mutex_);
  return stopping_;
}

void FakeWebHost::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
  for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
  Planned planned{ScriptedReply(404, ""), Delivery::whole};
  {
    util::LockGuard lock(mutex_);
    received_.push_back(got);
    // One-shot replies are used up before the standing one. After next(path, A, 2) and on(path,
    // B), requests get A, A, B, B. An emptied queue stays in the map, hence the empty() test.
    // Logging and picking share one lock, so replies are consumed in log order.
    if (auto it = one_shot_.find(req.path); it != one_shot_.end() && !it->second.empty()) {
      planned = it->second.front();
      it->second.pop_front();
    } else if (auto s = standing_.find(req.path); s != standing_.end()) {
      planned = s->second;
    }
  }
  changed_.notify_all();
  // Comes after the pick, so a held request has already taken its one-shot reply, and on() or
  // clear() during the hold no longer changes it.
  pass_latch(req.path);
  deliver(planned, res);
}

void FakeWebHost::deliver(const Planned& planned, httplib::Response& res) {
  const ScriptedReply& reply = planned.reply;
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // The providers run after handle() has returned and its `planned` is gone, so they share
  // ownership of this copy.
  auto body = std::make_shared<std::string>(reply.body);
  switch (planned.delivery) {
    case Delivery::whole:
      if (reply.cut_after) {
        // The full length is announced but only `cut` bytes are written, and returning false ends
        // the connection. A 10-byte body cut at 4 announces 10 and sends 4.
        const std::size_t cut = std::min(*reply.cut_after, body->size());
        res.set_content_provider(body->size(), reply.content_type,
                                 [body, cut](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   sink.write(body->data(), cut);
                                   return false;
                                 });
        return;
      }
      // Sets the body directly so that an empty content type leaves the header out.
      res.body = reply.body;
      if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
      return;
    // cut_after plays no part in this mode.
    case Delivery::chunked:
      res.set_chunked_content_provider(
          reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            const std::size_t n = std::min(kChunk, body->size() - offset);
            return sink.write(body->data() + offset, n);
          });
      return;
    case Delivery::stalled: {
      // Without cut_after nothing of the body is sent, just the head.
      const std::size_t cut = std::min(reply.cut_after.value_or(0), body->size());
      res.set_content_provider(
          body->size(), reply.content_type,
          [this, body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first calls send up to `cut`; once offset reaches it, the worker polls every 10
            // ms until the host stops or the client leaves.
            if (offset < cut) return sink.write(body->data() + offset, cut - offset);
            while (!stopping() && sink.is_writable()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return false;
          });
      return;
    }
  }
}

void FakeWebHost::on(std::string_view path, ScriptedReply reply, Delivery delivery) {
  util::LockGuard lock(mutex_);
  standing_[std::string(path)] = Planned{std::move(reply), delivery};
}

// Appends to what is already queued; a count of zero or less adds nothing.
void FakeWebHost::next(std::string_view path, ScriptedReply reply, int count, Delivery delivery) {
  util::LockGuard lock(mutex_);
  auto& queue = one_shot_[std::string(path)];
  for (int i = 0; i < count; ++i) queue.push_back(Planned{reply, delivery});
}

// Drops both kinds of reply, so the path answers 404 again. Its latch and its logged requests
// stay.
void FakeWebHost::clear(std::string_view path) {
  util::LockGuard lock(mutex_);
  if (auto it = standing_.find(path); it != standing_.end()) standing_.erase(it);
  if (auto it = one_shot_.find(path); it != one_shot_.end()) one_shot_.erase(it);
}

// Each held request waits for its own ticket rather than for the latch to open. A single request
// can thus be let go while the latch stays closed, and a hold() right after release() does not
// catch those already let go.
void FakeWebHost::pass_latch(const std::string& path) {
  util::UniqueLock lock(mutex_);
  auto it = latches_.find(path);
  if (stopping_ || it == latches_.end() || !it->second.closed) return;
  const std::uint64_t ticket = ++tickets_;
  it->second.waiting.push_back(ticket);
  changed_.notify_all();
  // The latch entry is never erased, so `it` stays valid across the wait.
  changed_.wait(lock,
                [&]() REQUIRES(mutex_) { return stopping_ || it->second.let_go.contains(ticket); });
  // Both removals happen under one lock, which keeps let_go a subset of waiting, as wait_held()
  // relies on.
  it->second.let_go.erase(ticket);
  std::erase(it->second.waiting, ticket);
  changed_.notify_all();
}

void FakeWebHost::hold(std::string_view path) {
  util::LockGuard lock(mutex_);
  latches_[std::string(path)].closed = true;
}

// Lets the longest-waiting request go and leaves the latch closed. Tickets already let go are
// skipped, as their threads may not have woken yet: with 4 and 5 waiting, two quick calls free 4
// and then 5, and a third returns false.
bool FakeWebHost::release_one(std::string_view path) {
  bool released = false;
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(path);
    if (it == latches_.end()) return false;
    for (std::uint64_t ticket : it->second.waiting) {
      if (!it->second.let_go.contains(ticket)) {
        it->second.let_go.insert(ticket);
        released = true;
        break;
      }
    }
  }
  changed_.notify_all();
  return released;
}

// Opens the latch for later requests and hands the waiting ones their tickets.
void FakeWebHost::release(std::string_view path) {
  {
    util::LockGuard lock(mutex_);
    auto it = latches_.find(path);
    if (it == latches_.end()) return;
    it->second.closed = false;
    it->second.let_go.insert(it->second.waiting.begin(), it->second.waiting.end());
  }
  changed_.notify_all();
}

bool FakeWebHost::wait_held(std::string_view path, std::size_t count,
                            std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    auto it = latches_.find(path);
    // Requests let go but not yet awake do not count: three waiting with one let go gives 2. The
    // subtraction cannot wrap, because each ticket in let_go is also in waiting.
    return it != latches_.end() && it->second.waiting.size() - it->second.let_go.size() >= count;
  });
}

std::vector<ReceivedRequest> FakeWebHost::requests() const {
  util::LockGuard lock(mutex_);
  return received_;
}

std::vector<ReceivedRequest> FakeWebHost::requests(std::string_view path) const {
  util::LockGuard lock(mutex_);
  std::vector<ReceivedRequest> out;
  std::ranges::copy_if(received_, std::back_inserter(out),
                       [&](const ReceivedRequest& r) { return r.path == path; });
  return out;
}

// Counts over the whole log, which is never cleared, so `count` is the total since the host
// started, not the number of new requests. Held requests count too, as they are logged before the
// latch.
bool FakeWebHost::wait_requests(std::string_view path, std::size_t count,
                                std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    return static_cast<std::size_t>(std::ranges::count_if(
               received_, [&](const ReceivedRequest& r) { return r.path == path; })) >= count;
  });
}

}  // namespace korvale::testkit
