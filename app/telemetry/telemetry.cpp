/*
 * Binds one crash-report client to the process and gives it three sources: fatal signals, uncaught
 * exceptions and panics. init fills the client, installs signal capture when the reports' folder
 * opens, sets the terminate handler and then publishes the client through `bound`, where the hooks
 * look it up. Panics and uncaught exceptions build their report on the failing thread and pass it
 * to deliver at once; files left in the folder reach the same deliver from a background thread.
 * Dropping the guard unpublishes the client first, then takes the hooks out and joins that thread,
 * while the client itself stays allocated.
 */
#include "app/telemetry/telemetry.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "app/config/config.hpp"
#include "app/telemetry/pending.hpp"
#include "app/telemetry/report.hpp"
#include "app/telemetry/scrub.hpp"
#include "app/telemetry/sender.hpp"
#include "app/telemetry/settings.hpp"
#include "app/telemetry/signal_capture.hpp"
#include "core/log/log.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/persist/dirs.hpp"
#include "core/platform/data_dir.hpp"
#include "core/platform/home_dir.hpp"
#include "core/util/mutex.hpp"
#include "core/util/panic.hpp"
#include "core/util/random.hpp"
#include "core/util/read_file.hpp"
#include "core/util/signal_stack.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"
#include "core/util/time.hpp"

namespace korvale::app::telemetry {
namespace {

constexpr std::string_view kTarget = "app::telemetry";
constexpr std::string_view kReportsDir = "crash-reports";
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxMapsBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxRadioChars = 128;

// The bound client. Made by init before any other thread exists and kept until the guard goes.
struct Client {
  Settings settings;
  std::shared_ptr<const Sender> sender;
  std::string home;
  std::filesystem::path dir;
  // Set once the reports' folder is open. Without it no signal handler is installed, no unsent
  // report is written and no pending sender starts.
  bool capturing = false;
  std::terminate_handler previous_terminate = nullptr;
  std::unique_ptr<util::SignalStack> main_stack;
  util::Mutex radio_mutex;
  std::optional<std::string> radio GUARDED_BY(radio_mutex);
  util::NamedThread pending;
};

// Null before init and again after the guard has gone. A hook loads it once and works on that
// copy, so clearing it stops new reports but not one already under way.
std::atomic<Client*> bound{nullptr};
// A report that fails inside its own making must not report itself again.
thread_local bool reporting = false;

std::string demangled(const std::type_info* type) {
  if (!type) return {};
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, which only free may release. When it fails, the
  // mangled name is used as it is.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

std::vector<std::pair<std::string, std::string>> tags(Client& c) {
  std::vector<std::pair<std::string, std::string>> out{{"os", "linux"}};
  util::LockGuard lock(c.radio_mutex);
  if (c.radio) out.emplace_back("radio", *c.radio);
  return out;
}

Report base_report(Client& c) {
  Report r;
  r.release = c.settings.release;
  r.environment = c.settings.environment;
  r.tags = tags(c);
  return r;
}

// A report of this moment on the calling thread: its frames and the module list of now.
Report live_report(Client& c, Report::Kind kind, std::string type, std::string_view message,
                   std::string_view where) {
  Report r = base_report(c);
  r.kind = kind;
  r.type = std::move(type);
  r.message = scrub_message(message, c.home);
  r.thread = util::sanitize_line(where, kMaxThreadChars);
  r.time = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // At most 64 frames are kept, and this function's own is among them.
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i)
    r.addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  // The addresses mean something only beside the module list of the same process, so both are
  // taken here. If the list cannot be read the report goes on without it.
  auto maps = util::read_file("/proc/self/maps",
                              {.max_bytes = kMaxMapsBytes, .symlinks = util::Symlinks::follow});
  if (maps) r.maps = std::move(*maps);
  return r;
}

Sender::Outcome deliver(const Sender& sender, const Report& report) {
  auto id = util::random_uuid();
  // A report without an id counts as unanswered, so on_terminate keeps it on disk like one that
  // got no reply.
  if (!id) return Sender::Outcome::no_reply;
  std::string event_id = util::without(std::move(*id), "-");
  return sender.send(envelope(report, event_id, util::rfc3339_now()));
}

void on_panic(std::string_view where, std::string_view what) noexcept {
  Client* c = bound.load();
  if (!c || reporting) return;
  reporting = true;
  try {
    // The type is that of the exception being handled, so the observer has to run inside the catch
    // block; outside one the type is empty.
    const Report report = live_report(*c, Report::Kind::panic,
                                      demangled(abi::__cxa_current_exception_type()), what, where);
    deliver(*c->sender, report);
  } catch (...) {
  }
  reporting = false;
}

// The exception that std::terminate was called for, as type and text.
std::pair<std::string, std::string> terminating_exception() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {"std::terminate", "terminate called without an active exception"};
  try {
    // Rethrowing is how the object behind the pointer is reached. typeid on the reference gives
    // the dynamic type, so a runtime_error is named as itself and not as std::exception.
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return {demangled(&typeid(e)), e.what()};
  } catch (...) {
    return {demangled(abi::__cxa_current_exception_type()), "unknown exception"};
  }
}

std::string current_thread_name() {
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

// Where an uncaught exception's report waits when it could not be sent now.
std::filesystem::path uncaught_path(const Client& c, std::int64_t time) {
  // Time 1700000000 and pid 812 give "1700000000-812-uncaught.crash". The extra word keeps it
  // apart from a signal's report of the same second and process.
  return c.dir / fmt::format("{}-{}-uncaught{}", time, ::getpid(), kPendingSuffix);
}

[[noreturn]] void on_terminate() noexcept {
  Client* c = bound.load();
  const std::terminate_handler previous = c ? c->previous_terminate : nullptr;
  if (c && !reporting) {
    // Not cleared again, since this thread does not come back from here.
    reporting = true;
    // This report is the crash: the abort that ends it adds none of its own.
    abort_reported();
    try {
      auto [type, what] = terminating_exception();
      const Report report =
          live_report(*c, Report::Kind::uncaught, std::move(type), what, current_thread_name());
      // Only a report without a reply is saved for the next start; after any other outcome no file
      // is written.
      if (deliver(*c->sender, report) == Sender::Outcome::no_reply && c->capturing) {
        (void)persist::atomic_write(uncaught_path(*c, report.time), pending_text(report), true);
      }
    } catch (...) {
    }
  }
  // A terminate handler should not return; abort covers one that does, or none at all.
  if (previous) previous();
  std::abort();
}

// Owns the client once bound; it outlives the guard, since a panicking thread may still be
// using it when the guard goes.
std::unique_ptr<Client>& client_store() {
  static std::unique_ptr<Client> store;
  return store;
}

void start_pending_sender(Client& c) {
  // The thread holds a reference to the client, which stays valid because the store keeps the
  // client and the guard joins the thread.
  auto thread = util::NamedThread::spawn("crash-reports", [&c](std::stop_token stop) {
    send_pending(
        c.dir, [&c](const Report& report) { return deliver(*c.sender, report); }, stop);
  });
  if (thread) c.pending = std::move(*thread);
}

// Opens the reports' folder (made 0700) for the signal handler; -1 when it cannot be had.
int open_reports_dir(const std::filesystem::path& dir) {
  if (!persist::create_private_dirs(dir)) return -1;
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

Guard::~Guard() {
  if (!owns_) return;
  // Cleared before the hooks come out, so one that fires meanwhile finds no client and does
  // nothing of its own.
  Client* c = bound.exchange(nullptr);
  if (!c) return;
  util::set_panic_observer(nullptr);
  std::set_terminate(c->previous_terminate);
  if (c->capturing) remove_signal_capture();
  util::set_thread_signal_stacks(false);
  c->pending.request_stop();
  c->pending.join();
}

std::optional<Guard> init() {
  const auto settings =
      settings_from(std::getenv(std::string(kDsnVariable).c_str()),
                    std::getenv(std::string(kEnvironmentVariable).c_str()), kAppConfig.version);
  if (!settings) {
    if (settings.error() == Off::unusable) {
      log::warn(kTarget, "crash reports off: {} names no usable endpoint", kDsnVariable);
    }
    return std::nullopt;
  }
  auto sender = Sender::create(settings->dsn);
  if (!sender) {
    log::warn(kTarget, "crash reports off: {}", sender.error());
    return std::nullopt;
  }
  auto& store = client_store();
  store = std::make_unique<Client>();
  Client& c = *store;
  c.settings = *settings;
  c.sender = std::move(*sender);
  c.home = platform::home_dir();
  c.dir = platform::default_data_dir() / kReportsDir;
  // Without the folder only signal capture is lost: panics and uncaught exceptions are still sent.
  if (const int dir = open_reports_dir(c.dir); dir >= 0) {
    install_signal_capture(dir, meta_json(base_report(c)));
    c.capturing = true;
    c.main_stack = std::make_unique<util::SignalStack>();
    util::set_thread_signal_stacks(true);
  }
  // Stored before the client is published, so a hook that finds the client also finds the handler
  // to pass on to.
  c.previous_terminate = std::set_terminate(on_terminate);
  bound.store(&c);
  util::set_panic_observer(on_panic);
  if (c.capturing) start_pending_sender(c);
  return Guard();
}

bool enabled() { return bound.load() != nullptr; }

void set_radio(const std::optional<std::string>& codename) {
  Client* c = bound.load();
  if (!c) return;
  std::optional<std::string> radio;
  if (codename) radio = util::sanitize_line(*codename, kMaxRadioChars);
  // Held across both updates, so two concurrent calls cannot leave the tag and the signal handler
  // with different radios.
  util::LockGuard lock(c->radio_mutex);
  c->radio = radio;
  set_capture_radio(radio);
}

}  // namespace korvale::app::telemetry
