#pragma once
#include <expected>
#include <string>
#include <vector>

namespace korvale::testkit {

// A network namespace made by the test, joined to ours by a veth pair, so that a peer started
// in it can lose its link while we stay up. Addresses come from 198.18.0.0/15, the range set
// aside for network tests, one /30 per process. Needs root and iproute2; create() says why not
// otherwise. One test thread; the namespace and the pair go when it is destroyed.
class NetNamespace {
 public:
  static std::expected<NetNamespace, std::string> create();
  ~NetNamespace();
  NetNamespace(NetNamespace&& other) noexcept;
  NetNamespace& operator=(NetNamespace&&) = delete;

  const std::string& name() const { return name_; }
  // The namespace's end of the pair, where a peer in it listens.
  const std::string& peer_address() const { return peer_address_; }
  // What starts a program inside the namespace: this, then the program and its arguments.
  std::vector<std::string> exec_prefix() const { return {"ip", "netns", "exec", name_}; }

  // Takes the namespace's end of the link down (nothing passes either way) or up again.
  std::expected<void, std::string> set_link(bool up) const;

 private:
  NetNamespace() = default;

  std::string name_;
  std::string inner_;  // the namespace's end of the pair
  std::string peer_address_;
};

}  // namespace korvale::testkit
