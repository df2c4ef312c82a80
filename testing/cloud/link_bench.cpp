/*
 * Builds cloud runners on fakes and drives them step by step from the test's thread. Config,
 * dependencies and stores all point at the bench's own directory and fakes, so a test scripts a
 * fake, calls tick() or ask(), and reads the stored token, the file or the log afterwards.
 */
#include "testing/cloud/link_bench.hpp"

#include <gtest/gtest.h>

#include "testing/cloud/runner_peer.hpp"
#include "testing/eventually.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::testkit {
namespace {

runtime::Runtime one_worker() { return runtime::testkit::make_runtime("cloud-link", 1); }

}  // namespace

LinkBench::LinkBench(bool only_file) : file_only(only_file), rt(one_worker()) {}

// A link started on the bench ends on its own thread after the test let go of it: its runner
// still holds the device and calls the bench's draw until it has gone.
LinkBench::~LinkBench() {
  (void)eventually([this] { return device.use_count() == 1; });
  rt.shutdown();
}

cloud::CloudConfig LinkBench::config() const {
  cloud::CloudConfig c;
  c.backend_url = "https://svc.example";
  c.data_dir = dir.path();
  c.app_version = "0.4.0";
  c.os = "linux 6.1.0";
  c.device_name = "configured-name";
  c.secrets_file = file_only;
  return c;
}

cloud::RunnerDeps LinkBench::deps() const {
  cloud::RunnerDeps d;
  d.timer = timer;
  // Reads the bench's `draw` at each call, so a test can replace it after make().
  d.draw = [this] { return draw(); };
  d.client = client;
  d.keyring = keyring;
  d.keychain_limit = std::chrono::milliseconds(2000);
  return d;
}

std::shared_ptr<cloud::Runner> LinkBench::make() {
  auto runner = cloud::Runner::create(device, config(), deps());
  if (!runner) throw std::runtime_error(runner.error());
  RunnerPeer(*runner).bind(rt.handle());
  return *runner;
}

// The tick runs to its end on the runtime before publish() is called on the caller's thread.
void LinkBench::tick(cloud::Runner& runner) {
  RunnerPeer peer(runner);
  runtime::testkit::await_on(rt.handle(), peer.tick());
  peer.publish();
}

// The message is handled to its end first; the answer then comes through `reply`, which was split
// off before the message was moved away.
cloud::MsgAnswer LinkBench::ask(cloud::Runner& runner, cloud::Msg::Kind kind) {
  auto [msg, reply] = cloud::Msg::make(kind);
  runtime::testkit::await_on(rt.handle(), RunnerPeer(runner).handle(std::move(msg)));
  return runtime::testkit::await_on(rt.handle(), cloud::Msg::answer(std::move(reply)));
}

// Writes through the same directory, file choice and keyring that config() and deps() give a
// runner. A failed save throws before the token is set.
void LinkBench::store_link(const std::string& token, const std::string& device_id,
                           std::optional<std::string> email) {
  cloud::LinkFile file;
  file.state = cloud::Persisted::linked;
  file.device_id = device_id;
  file.email = std::move(email);
  file.linked_at = "2024-03-05T07:00:00Z";
  if (auto saved = cloud::StateFile(dir.path()).save(file); !saved) {
    throw std::runtime_error(saved.error());
  }
  const auto store = cloud::TokenStore::open(dir.path(), file_only, keyring);
  if (auto set = store.set(token); !set) throw std::runtime_error(set.error());
}

cloud::Kr LinkBench::stored_token() const {
  // Opens the store anew on each call rather than asking a runner.
  return cloud::TokenStore::open(dir.path(), file_only, keyring).lookup();
}

cloud::LinkFile LinkBench::stored_file() const { return cloud::StateFile(dir.path()).load(); }

std::vector<std::string> field_values(const LogCapture& logs, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& e : logs.entries()) {
    for (const auto& f : e.fields) {
      // Repeated values are kept; no match gives an empty list.
      if (f.name == name) values.push_back(f.value);
    }
  }
  return values;
}

}  // namespace korvale::testkit
