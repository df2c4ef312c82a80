/*
 * Starts Xvfb as a child process, learns its display number through a pipe and terminates it with
 * the object.
 */
#include "testing/xvfb/xvfb_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/pulse/process.hpp"

namespace korvale::testkit {

std::expected<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::unique_ptr<XvfbDisplay> display(new XvfbDisplay);
  // -displayfd: the server takes a free display number and writes it to the descriptor, which
  // the child gets as its standard output.
  process::Spawn spec;
  spec.argv = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
               "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  // The parent closes its own copy after the spawn, so the read below sees end of file if the
  // server exits early.
  spec.out = fds[1];
  auto pid = process::spawn(spec);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected("Xvfb: " + pid.error());
  }
  // Stored before the wait, so that a failed start also terminates the server through the
  // destructor.
  display->pid_ = *pid;
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    // The 30 seconds apply to each byte; "99" and a newline give ":99".
    if (::poll(&p, 1, 30'000) <= 0) break;
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return std::unexpected(std::string("Xvfb did not report a display"));
  display->name_ = ":" + number;
  return display;
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ > 0) process::terminate(pid_, 2000);
}

}  // namespace korvale::testkit
