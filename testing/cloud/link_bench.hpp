#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/config.hpp"
#include "cloud/runner.hpp"
#include "core/runtime/runtime.hpp"
#include "testing/cloud/fake_link.hpp"
#include "testing/keyring/fake_keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::testkit {

// A link runner on fakes: a data directory of its own, the timer, the client, the engine, a
// keyring (used unless the token lives only in the file) and a one-worker runtime for its
// coroutines. The draw is 0.5, so every jitter is exact unless a test sets another.
class LinkBench {
 public:
  explicit LinkBench(bool file_only = true);
  ~LinkBench();

  cloud::CloudConfig config() const;
  cloud::RunnerDeps deps() const;
  // Runner::create on the bench, bound to its runtime; fails the test when it fails.
  std::shared_ptr<cloud::Runner> make();

  // One tick, one request, run on the runtime to their end.
  void tick(cloud::Runner& runner);
  cloud::MsgAnswer ask(cloud::Runner& runner, cloud::Msg::Kind kind);

  // "cloud.json" saying linked, and the token in the store.
  void store_link(const std::string& token = "tok-known-1", const std::string& device_id = "dev-1",
                  std::optional<std::string> email = "dj@example.com");
  // What the token store finds now.
  cloud::Kr stored_token() const;
  cloud::LinkFile stored_file() const;

  TempDir dir;
  bool file_only;
  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  std::shared_ptr<ScriptedLinkClient> client = std::make_shared<ScriptedLinkClient>();
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  cloud::Draw draw = [] { return 0.5; };
  runtime::Runtime rt;
};

// The values of every logged field so named, in the order the lines came.
std::vector<std::string> field_values(const LogCapture& logs, std::string_view name);

}  // namespace korvale::testkit
