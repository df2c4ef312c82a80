#include "app/telemetry/signal_capture.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "app/telemetry/report.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app::telemetry {
namespace {

constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxMapsBytes = 4 * 1024 * 1024;
constexpr std::size_t kRadioBytes = 1024;
constexpr pid_t kDone = -1;

// Set before the handlers go in and never freed: the handler may run until the process ends.
int capture_dir = -1;
const std::string* meta_line = nullptr;

// The radio line is replaced by a writer while a handler may read it: two slots, the handler
// reads the one published last.
struct RadioSlot {
  char text[kRadioBytes];
  std::size_t length;
};
RadioSlot radio_slots[2];
std::atomic<int> radio_current{-1};  // -1: no radio
// One writer at a time; the handler takes no lock, it reads the slot published last.
util::Mutex radio_writer;

std::atomic<pid_t> writing_thread{0};  // 0: none yet; kDone: the report is written
std::atomic<bool> abort_taken{false};
struct sigaction previous_actions[kFatalSignals.size()];

// A writer that keeps going after a short write and stops at the first failure.
struct Out {
  int fd;
  bool ok = true;

  void bytes(const char* data, std::size_t n) {
    while (ok && n > 0) {
      const ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        return;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  void text(const char* s) { bytes(s, std::strlen(s)); }
  void number(std::uint64_t v, unsigned base) {
    char buf[24];
    std::size_t i = sizeof buf;
    do {
      buf[--i] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0);
    bytes(buf + i, sizeof buf - i);
  }
};

// Names into buffers of the handler's own: no allocation.
std::size_t put_text(char* out, std::size_t at, const char* s) {
  while (*s) out[at++] = *s++;
  return at;
}

std::size_t put_number(char* out, std::size_t at, std::uint64_t v) {
  char buf[24];
  std::size_t i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (i < sizeof buf) out[at++] = buf[i++];
  return at;
}

void write_thread_name(Out& out) {
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) return;
  // As a JSON string; a byte that would need escaping is replaced.
  for (char& c : name) {
    if (c == 0) break;
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') c = '?';
  }
  out.text("thread \"");
  out.text(name);
  out.text("\"\n");
}

void copy_maps(Out& out) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char buf[4096];
  std::size_t copied = 0;
  while (out.ok && copied < kMaxMapsBytes) {
    const ssize_t n = ::read(maps, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.bytes(buf, static_cast<std::size_t>(n));
    copied += static_cast<std::size_t>(n);
  }
  ::close(maps);
}

void write_report(int signal) {
  const pid_t pid = ::getpid();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char temp[48];
  std::size_t n = put_text(temp, 0, ".");
  n = put_number(temp, n, static_cast<std::uint64_t>(pid));
  n = put_text(temp, n, ".tmp");
  temp[n] = 0;
  char name[64];
  n = put_number(name, 0, static_cast<std::uint64_t>(now.tv_sec));
  n = put_text(name, n, "-");
  n = put_number(name, n, static_cast<std::uint64_t>(pid));
  n = put_text(name, n, ".crash");
  name[n] = 0;

  ::unlinkat(capture_dir, temp, 0);
  const int fd =
      ::openat(capture_dir, temp, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  Out out{fd};
  out.bytes(kPendingMagic.data(), kPendingMagic.size());
  out.text("\nkind signal\nmeta ");
  out.bytes(meta_line->data(), meta_line->size());
  out.text("\n");
  if (const int slot = radio_current.load(); slot >= 0) {
    out.text("radio ");
    out.bytes(radio_slots[slot].text, radio_slots[slot].length);
    out.text("\n");
  }
  out.text("signal ");
  out.number(static_cast<std::uint64_t>(signal), 10);
  out.text("\ntime ");
  out.number(static_cast<std::uint64_t>(now.tv_sec), 10);
  out.text("\n");
  write_thread_name(out);
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    out.text("frame ");
    out.number(reinterpret_cast<std::uintptr_t>(frames[i]), 16);
    out.text("\n");
  }
  out.text("maps\n");
  copy_maps(out);
  const bool written = out.ok;
  ::close(fd);
  if (written) {
    ::renameat(capture_dir, temp, capture_dir, name);
  } else {
    ::unlinkat(capture_dir, temp, 0);
  }
}

void wait_for_other_writer() {
  // Long enough for a report to be written, short enough that a stuck one never hangs the end.
  for (int i = 0; i < 300 && writing_thread.load() != kDone; ++i) {
    struct timespec pause {
      0, 10'000'000
    };
    ::nanosleep(&pause, nullptr);
  }
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (!(signal == SIGABRT && abort_taken.load())) {
    const pid_t me = ::gettid();
    pid_t expected = 0;
    if (writing_thread.compare_exchange_strong(expected, me)) {
      write_report(signal);
      writing_thread.store(kDone);
    } else if (expected != me) {
      wait_for_other_writer();
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  errno = saved_errno;
  // Blocked while the handler runs: it ends the process as soon as the handler returns, with
  // the default action, whether it came from a fault or from raise().
  ::raise(signal);
}

}  // namespace

void install_signal_capture(int dir_fd, std::string meta) {
  capture_dir = dir_fd;
  meta_line = new std::string(std::move(meta));
  // backtrace() loads libgcc's unwinder on its first call, which a handler must not do.
  void* prime[2];
  ::backtrace(prime, 2);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &action, &previous_actions[i]);
  }
}

void remove_signal_capture() {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    ::sigaction(kFatalSignals[i], &previous_actions[i], nullptr);
  }
}

void set_capture_radio(const std::optional<std::string>& codename) {
  util::LockGuard lock(radio_writer);
  if (!codename) {
    radio_current.store(-1);
    return;
  }
  std::string line;
  line.reserve(codename->size() + 2);
  line = "\"";
  for (const char c : *codename) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
      line += '?';
    } else {
      line += c;
    }
  }
  line += '"';
  if (line.size() > kRadioBytes) return;
  const int slot = radio_current.load() == 0 ? 1 : 0;
  std::memcpy(radio_slots[slot].text, line.data(), line.size());
  radio_slots[slot].length = line.size();
  radio_current.store(slot);
}

void abort_reported() { abort_taken.store(true); }

}  // namespace korvale::app::telemetry
