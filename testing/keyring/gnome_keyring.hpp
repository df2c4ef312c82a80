#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "testing/dbus/dbus_bus.hpp"

namespace korvale::testkit {

// gnome-keyring-daemon serving the Secret Service on a private bus, with a login keyring made
// and unlocked from a password given on its standard input; its home and XDG directories are
// in a temporary directory of its own. Works as root. Destroying it first drops the Secret
// Service connection that libsecret keeps in this process (a later daemon would not know its
// session), then stops the daemon. Create and destroy it on the test's main thread, while the
// bus lives.
class GnomeKeyring {
 public:
  static constexpr std::string_view kPassword = "keyring-unlock-pw";

  static std::expected<std::unique_ptr<GnomeKeyring>, std::string> start(const DbusBus& bus);
  ~GnomeKeyring();
  GnomeKeyring(const GnomeKeyring&) = delete;
  GnomeKeyring& operator=(const GnomeKeyring&) = delete;

  // Locks the login keyring, as a desktop does when the screen locks.
  std::expected<void, std::string> lock() const;
  std::string log() const;

 private:
  explicit GnomeKeyring(const DbusBus& bus) : bus_(bus) {}
  std::expected<void, std::string> launch();
  std::expected<void, std::string> wait_ready() const;
  void stop();

  const DbusBus& bus_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace korvale::testkit
