/*
 * Answers GET requests on a loopback port from a map of scripted replies, on a server thread with
 * a pool of workers. Each request is logged and its reply chosen under one mutex, then it may wait
 * at a held path before the body is sent, at once or through a provider that can pad, chunk or
 * stall. The test's calls and the workers meet in the maps behind that mutex, and one condition
 * variable announces changes to both sides.
 */
#include "testing/fake_update/fake_update_host.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvale::testkit {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A held or stalled request occupies a worker, so eight of them leave none for other requests.
constexpr std::size_t kWorkers = 8;

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

HostedReply HostedReply::json(std::string text, int status) {
  HostedReply r;
  r.status = status;
  r.body = std::make_shared<const std::string>(std::move(text));
  return r;
}

// Shares the caller's buffer. It must not be null, since handle() reads its size.
HostedReply HostedReply::bytes(std::shared_ptr<const std::string> body) {
  HostedReply r;
  r.body = std::move(body);
  r.content_type = "application/octet-stream";
  return r;
}

FakeUpdateHost::FakeUpdateHost() : server_(std::make_unique<httplib::Server>()) {}

std::unique_ptr<FakeUpdateHost> FakeUpdateHost::start() {
  std::unique_ptr<FakeUpdateHost> h(new FakeUpdateHost());
  h->server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // An idle kept-alive connection also occupies a worker, so it is dropped after a second.
  h->server_->set_keep_alive_timeout(1);
  h->server_->set_read_timeout(std::chrono::milliseconds(500));
  h->server_->Get(".*", [p = h.get()](const httplib::Request& req, httplib::Response& res) {
    p->handle(req, res);
  });
  // Binding before the thread starts makes the port known, and a failure throws here in the
  // caller's thread.
  h->port_ = h->server_->bind_to_any_port("127.0.0.1");
  if (h->port_ <= 0) throw std::runtime_error("fake update host: cannot bind 127.0.0.1");
  h->thread_ = std::thread([p = h.get()] { p->server_->listen_after_bind(); });
  while (!h->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return h;
}

// The flag must be set and announced before the server stops: workers waiting at a held path or in
// a stall leave only when they see it, and the join would otherwise wait for them forever.
FakeUpdateHost::~FakeUpdateHost() {
  {
    util::LockGuard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeUpdateHost::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeUpdateHost::serve(std::string path, HostedReply reply) {
  util::LockGuard lock(mutex_);
  replies_.insert_or_assign(std::move(path), std::move(reply));
}

void FakeUpdateHost::hold(std::string path) {
  util::LockGuard lock(mutex_);
  held_[std::move(path)] = true;
}

// The entry stays with false, and a path that was never held is left alone.
void FakeUpdateHost::release(std::string_view path) {
  {
    util::LockGuard lock(mutex_);
    if (auto it = held_.find(path); it != held_.end()) it->second = false;
  }
  changed_.notify_all();
}

// False when the limit passes first. A path gets its entry with its first held request, so until
// then even a count of 0 is not met.
bool FakeUpdateHost::wait_held(std::string_view path, std::size_t count,
                               std::chrono::milliseconds limit) const {
  util::UniqueLock lock(mutex_);
  return changed_.wait_for(lock, limit, [&]() REQUIRES(mutex_) {
    auto it = waiting_.find(path);
    return it != waiting_.end() && it->second >= count;
  });
}

std::vector<ReceivedRequest> FakeUpdateHost::requests(std::string_view path) const {
  util::LockGuard lock(mutex_);
  std::vector<ReceivedRequest> out;
  for (const auto& r : received_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool FakeUpdateHost::stopping() const {
  util::LockGuard lock(mutex_);
  return stopping_;
}

void FakeUpdateHost::handle(const httplib::Request& req, httplib::Response& res) {
  ReceivedRequest got{req.method, req.path, {}, req.body, req.remote_port};
  for (const auto& [name, value] : req.headers) got.headers.emplace_back(lower(name), value);
  std::optional<HostedReply> reply;
  {
    // The request is logged before any wait, so a test can see it while it is held. The reply is
    // copied here too: a serve() made during the hold affects later requests, not this one.
    util::UniqueLock lock(mutex_);
    received_.push_back(got);
    if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    auto held = [&]() REQUIRES(mutex_) {
      auto it = held_.find(req.path);
      return it != held_.end() && it->second && !stopping_;
    };
    if (held()) {
      ++waiting_[req.path];
      changed_.notify_all();
      changed_.wait(lock, [&]() REQUIRES(mutex_) { return !held(); });
      --waiting_[req.path];
    }
  }
  changed_.notify_all();
  if (!reply) {
    res.status = 404;
    return;
  }
  res.status = reply->status;
  if (reply->status == 204) return;
  const auto body = reply->body;
  // Plain bodies below 64 KiB are handed over in one piece; one of exactly 65536 bytes already
  // takes the provider path.
  if (!reply->announced && !reply->chunked && !reply->stall_after && body->size() < kChunk) {
    res.set_content(*body, reply->content_type);
    return;
  }
  // An announced length shorter than the body has no effect: 10 announced for 100 bytes still
  // gives 100.
  const std::size_t length = std::max(reply->announced.value_or(0), body->size());
  const auto stall = reply->stall_after;
  // Sends [offset, offset + n) of the body followed by zeros; stops for good at the stall point.
  auto provide = [this, body, length, stall](std::size_t offset, httplib::DataSink& sink) {
    if (stall && offset >= *stall) {
      while (!stopping() && sink.is_writable()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    }
    std::size_t n = std::min(kChunk, length - offset);
    // Ends a write exactly at the stall point: with a stall at 70000 and a longer body, 65536
    // bytes go out, then 4464, and the next call stalls.
    if (stall) n = std::min(n, *stall - offset);
    if (offset < body->size()) {
      n = std::min(n, body->size() - offset);
      return sink.write(body->data() + offset, n);
    }
    static const std::string zeros(kChunk, '\0');
    return sink.write(zeros.data(), n);
  };
  if (reply->chunked) {
    res.set_chunked_content_provider(
        reply->content_type, [provide, length](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= length) {
            sink.done();
            return true;
          }
          return provide(offset, sink);
        });
  } else {
    res.set_content_provider(
        length, reply->content_type,
        [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          return provide(offset, sink);
        });
  }
}

}  // namespace korvale::testkit
