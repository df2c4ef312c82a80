// update_download_bench [MIB]
// Peak resident memory added while the updater downloads and verifies a package of MIB MiB
// (100) from a web host in a child process, as a ratio to the package's size: about 1 means
// the package is held once, never copied.
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/updater/updater.hpp"
#include "core/net/tls_context.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/files.hpp"
#include "testing/signing/signing_key.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace korvale;

// The status line's value in KiB ("VmHWM", "VmRSS").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Serves the file at "/package" until killed; writes its port to `out`.
[[noreturn]] void serve(const std::filesystem::path& package, int out) {
  auto host = testkit::FakeWebHost::start();
  host->on(
      "/package",
      testkit::ScriptedReply(200, testkit::read_file(package)).typed("application/octet-stream"));
  const int port = host->port();
  (void)!::write(out, &port, sizeof port);
  ::close(out);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) try {
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 100;
  const std::size_t size = mib * 1024 * 1024;
  testkit::TempDir dir;
  const auto package = dir / "package";
  {
    std::ofstream out(package, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < block.size(); ++j)
        block[j] = static_cast<char>((i * 31 + j) & 0xff);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  testkit::SigningKey key;
  const auto signature = key.sign_file(package, "version:0.5.0");

  int fds[2];
  if (::pipe(fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    serve(package, fds[1]);
  }
  ::close(fds[1]);
  int port = 0;
  if (::read(fds[0], &port, sizeof port) != sizeof port) return 1;

  app::updater::UpdaterConfig config;
  config.endpoints = {"http://127.0.0.1:1/unused"};
  config.pubkey = key.public_key();
  config.current_version = "0.4.0";
  config.target = "linux";
  config.arch = "x86_64";
  config.bundle_type = "unknown";
  config.user_agent = "bench";
  config.tls = net::TlsContext::create(std::nullopt).value().http_config();
  config.allow_loopback_http = true;
  const auto updater = app::updater::Updater::create(config).value();
  app::updater::UpdateRecord record;
  record.version = *app::updater::parse_semver("0.5.0");
  record.url = fmt::format("http://127.0.0.1:{}/package", port);
  record.signature = signature;

  // From here on the peak counts anew.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  const auto bytes = updater.download(record);
  const long peak = status_kib("VmHWM:");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!bytes || bytes->size() != size) {
    fmt::print(stderr, "download failed: {}\n", bytes ? "short" : bytes.error());
    return 1;
  }
  const double growth = static_cast<double>(peak - before) * 1024.0;
  fmt::print("update_download_bench: {} MiB package, peak RSS growth {:.1f} MiB, ratio {:.2f}\n",
             mib, growth / (1024.0 * 1024.0), growth / static_cast<double>(size));
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "update_download_bench: %s\n", e.what());
  return 1;
}
