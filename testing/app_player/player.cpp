// korvale_app_player SERVER SINK FREQ [--child] [--second FREQ AFTER_MS]
// Plays a sine of FREQ Hz (48 kHz stereo 16-bit) into SINK until killed. --child: the sound
// comes from a child process of the same executable. --second: after AFTER_MS a second
// stream plays FREQ too, beside the first.
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;

// Ends only with the process: code 2 when the stream cannot be opened, 3 when a write fails. _Exit
// stops all threads at once and skips destructors and exit handlers, so a failure of either tone
// ends both.
[[noreturn]] void play(const std::string& server, const std::string& sink, double freq,
                       const char* stream_name) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  // -1 leaves a value to the server. Only the target length is set: 48000 frames of 4 bytes,
  // divided by 20, are 9600 bytes or 50 ms of sound.
  pa_buffer_attr attr{static_cast<std::uint32_t>(-1), 48000 * 4 / 20,
                      static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                      static_cast<std::uint32_t>(-1)};
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "korvale test player", PA_STREAM_PLAYBACK,
                               sink.c_str(), stream_name, &spec, nullptr, &attr, &error);
  if (!s) {
    std::fprintf(stderr, "player: %s\n", pa_strerror(error));
    std::_Exit(2);
  }
  // 48000 / 100 * 2 = 960 samples, that is 480 stereo frames or 10 ms. pa_simple_write blocks
  // while the buffer is full, which paces the loop.
  std::vector<std::int16_t> block(kRate / 100 * 2);
  double phase = 0;
  const double step = 2 * M_PI * freq / kRate;
  for (;;) {
    for (std::size_t i = 0; i < block.size(); i += 2) {
      const auto v = static_cast<std::int16_t>(std::lround(std::sin(phase) * 10000));
      block[i] = block[i + 1] = v;
      // Wrapping keeps the phase small, so precision does not fade over a long run, and carrying
      // it across blocks avoids clicks.
      phase = std::fmod(phase + step, 2 * M_PI);
    }
    if (pa_simple_write(s, block.data(), block.size() * sizeof(std::int16_t), &error) < 0) {
      std::fprintf(stderr, "player: %s\n", pa_strerror(error));
      std::_Exit(3);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SERVER SINK FREQ [--child] [--second FREQ AFTER_MS]\n",
                 argv[0]);
    return 1;
  }
  const std::string server = argv[1];
  const std::string sink = argv[2];
  const double freq = std::atof(argv[3]);
  bool child = false;
  double second_freq = 0;
  int second_after_ms = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child") {
      child = true;
    } else if (arg == "--second" && i + 2 < argc) {
      second_freq = std::atof(argv[++i]);
      second_after_ms = std::atoi(argv[++i]);
    }
  }

  if (child) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return 4;
    if (pid > 0) {
      int status = 0;
      // Repeats the wait when a signal interrupts it.
      while (waitpid(pid, &status, 0) < 0) {
      }
      return 0;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the child never outlives the player
    // A parent that died before the prctl sends no signal any more; the changed parent pid reveals
    // it.
    if (getppid() != parent) std::_Exit(0);
  }
  if (second_freq > 0) {
    // Started after the fork, because threads do not carry over into a child. The references to
    // main's locals stay valid since play below never returns.
    std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(second_after_ms));
      play(server, sink, second_freq, "second tone");
    }).detach();
  }
  play(server, sink, freq, "tone");
}
