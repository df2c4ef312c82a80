/*
 * Opens one application's sound as an input: it picks a process, builds the sample ring and starts
 * the thread that fills it. The thread gets the producer end, the caller the consumer end, and
 * both share the health object. The opener waits on a promise for the result of AppFeed::start;
 * failures during the later capture go to the health instead.
 */
#include "core/audio/app_capture.hpp"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "core/audio/app_feed.hpp"
#include "core/audio/app_names.hpp"
#include "core/audio/process_tree.hpp"
#include "core/log/log.hpp"

namespace korvale::audio {

namespace {

using Report = std::expected<void, Error>;

}  // namespace

std::expected<OpenInput, Error> open_app(const AppHostPtr& host, const std::string& name) {
  const ProcessTree tree(process_snapshot());
  if (tree.roots(name).empty()) return std::unexpected(app_not_running(name));
  const auto sessions = host->session_pids();
  // A failed session listing does not stop the opening: choose then gets an empty list and has no
  // playing process to prefer.
  const std::uint32_t pid = *tree.choose(name, sessions ? std::span<const std::uint32_t>(*sessions)
                                                        : std::span<const std::uint32_t>());

  auto [producer, consumer] = make_sample_ring(kAppRingCapacity);
  auto health = InputHealth::create();
  health->touch();
  auto report = std::make_shared<std::promise<Report>>();
  auto reported = report->get_future();
  // One deadline bounds both the start on the thread and the wait below, so the two do not add up.
  const auto deadline = AppFeed::Clock::now() + kAppOpenTimeout;

  auto thread = util::NamedThread::spawn(
      "app-capture", [host, target = AppFeed::Target{name, pid}, ring = std::move(producer), health,
                      report, deadline](std::stop_token stop) mutable {
        AppFeed feed(std::move(target), std::move(ring), health);
        auto started = feed.start(*host, deadline, stop);
        const bool ok = started.has_value();
        // Reported before run, which lasts until the capture ends and would keep the opener
        // waiting.
        report->set_value(std::move(started));
        report.reset();
        if (!ok) return;
        try {
          feed.run(stop);
        } catch (...) {
          // Silence would otherwise look normal for an application input.
          health->fail(Error{"application capture stopped unexpectedly"});
          throw;
        }
      });
  if (!thread)
    return std::unexpected(Error{fmt::format("spawn app-capture: {}", thread.error().message())});
  // From here a return without an input destroys the capture, which stops and joins the thread.
  auto capture = std::make_unique<AppCapture>(std::move(*thread));

  // Two layers: an empty outcome means that no report arrived, an error inside it is the one start
  // gave.
  std::optional<Report> outcome;
  if (reported.wait_until(deadline) == std::future_status::ready) {
    try {
      outcome = reported.get();
    } catch (const std::future_error&) {
      // the thread ended without a report
    }
  }
  if (!outcome) return std::unexpected(Error{"application capture did not start"});
  if (!*outcome) return std::unexpected(outcome->error());

  log::with(log::Level::info, "audio", "application capture opened (PulseAudio stream monitor)",
            {{"app", name}, {"pid", std::to_string(pid)}});
  return OpenInput(Source{Source::Owned{std::move(capture)}}, app_name(name), std::move(consumer),
                   std::move(health), kAppRate, kAppChannels, true);
}

}  // namespace korvale::audio
