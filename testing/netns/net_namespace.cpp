/*
 * Builds a network namespace and a veth pair into it by running ip commands one after another,
 * stopping at the first required one that fails. The pid picks the names and the addresses. The
 * object owns the namespace through its name: while that is not empty, the destructor deletes the
 * namespace, also when create() gives up halfway.
 */
#include "testing/netns/net_namespace.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace korvale::testkit {
namespace {

// Runs an ip(8) command of ours (no outside text in it); its output when it fails.
std::expected<void, std::string> ip(const std::string& arguments) {
  const std::string command = "ip " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::unexpected("cannot run ip");
  std::string output;
  std::array<char, 256> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // pclose gives -1 on its own failure and otherwise the wait status, so zero alone means that ip
  // succeeded.
  const int status = ::pclose(pipe);
  if (status != 0) return std::unexpected(fmt::format("ip {}: {}", arguments, output));
  return {};
}

}  // namespace

std::expected<NetNamespace, std::string> NetNamespace::create() {
  if (::geteuid() != 0) return std::unexpected("network namespaces need root");
  const unsigned id = static_cast<unsigned>(::getpid()) % 16384;
  NetNamespace ns;
  ns.name_ = fmt::format("korvale-{}", ::getpid());
  // Interface names: at most 15 bytes.
  const std::string outer = fmt::format("kv{}o", id);
  ns.inner_ = fmt::format("kv{}i", id);
  const std::string& inner = ns.inner_;
  const std::string base = fmt::format("198.{}.{}.", 18 + id / 8192, (id % 8192) / 64);
  // Pid 20000 gives id 3616, base "198.18.56." and host 128: our end is .129 and the peer's .130,
  // the two usable addresses of that /30.
  const unsigned host = (id % 64) * 4;
  const std::string our_address = base + std::to_string(host + 1);
  ns.peer_address_ = base + std::to_string(host + 2);
  (void)ip("netns del " + ns.name_);  // a leftover of a killed run with our pid
  if (auto made = ip("netns add " + ns.name_); !made) return std::unexpected(made.error());
  // The pair comes first, with its inner end already in the namespace, which is why later steps
  // reach that end through -n.
  const auto steps = {
      fmt::format("link add {} type veth peer name {} netns {}", outer, inner, ns.name_),
      fmt::format("addr add {}/30 dev {}", our_address, outer),
      fmt::format("link set {} up", outer),
      fmt::format("-n {} addr add {}/30 dev {}", ns.name_, ns.peer_address_, inner),
      fmt::format("-n {} link set {} up", ns.name_, inner),
      fmt::format("-n {} link set lo up", ns.name_),
  };
  for (const auto& step : steps) {
    if (auto done = ip(step); !done) return std::unexpected(done.error());
  }
  return ns;
}

NetNamespace::NetNamespace(NetNamespace&& other) noexcept
    : name_(std::move(other.name_)),
      inner_(std::move(other.inner_)),
      peer_address_(std::move(other.peer_address_)) {
  // A moved-from string may hold anything; an empty name keeps the old object from deleting the
  // namespace the new one owns.
  other.name_.clear();
}

// Deleting the namespace also deletes the pair: its inner end lives there.
NetNamespace::~NetNamespace() {
  if (!name_.empty()) (void)ip("netns del " + name_);
}

std::expected<void, std::string> NetNamespace::set_link(bool up) const {
  return ip(fmt::format("-n {} link set {} {}", name_, inner_, up ? "up" : "down"));
}

}  // namespace korvale::testkit
