// Any directory of entries as the control mailbox: request files, other files, directories,
// links and FIFOs under any names, with any contents and times. A pass takes at most its bound,
// oldest first, removes every request file it looked at, never follows a link, and a flood
// drains in as many passes as the bound says.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/control/mailbox.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"
#include "fuzz/scratch_dir.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

// A name the file system takes: no "/" or NUL, not "." or "..", within 255 bytes.
std::string file_name(std::string_view raw, bool request) {
  std::string name(raw.substr(0, 200));
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (request) name += control::kRequestSuffix;
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

// The entries a pass takes: names of valid text ending in ".req.json" (others stay untouched).
std::size_t request_entries(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(control::kRequestSuffix) && util::is_valid_utf8(name)) ++n;
  }
  return n;
}

// One entry of the input: kind, time, name up to 0xFF, then its content up to the next 0xFE.
void make_entry(const fs::path& dir, std::string_view& input, const fs::path& outside) {
  if (input.size() < 2) {
    input = {};
    return;
  }
  const auto kind = static_cast<std::uint8_t>(input[0]);
  const auto second = static_cast<std::uint8_t>(input[1]);
  input.remove_prefix(2);
  const auto name_end = input.find('\xff');
  const std::string name = file_name(input.substr(0, name_end), (kind & 8) == 0);
  input.remove_prefix(name_end == std::string_view::npos ? input.size() : name_end + 1);
  const auto content_end = input.find('\xfe');
  const std::string_view content = input.substr(0, content_end);
  input.remove_prefix(content_end == std::string_view::npos ? input.size() : content_end + 1);
  if (name.empty() || fs::exists(fs::symlink_status(dir / name))) return;
  const auto path = dir / name;
  switch (kind & 3) {
    case 0:
      std::ofstream(path, std::ios::binary) << content;
      break;
    case 1:
      fs::create_directory(path);
      break;
    case 2:
      fs::create_symlink(outside, path);
      return;  // its time is the target's
    case 3:
      ::mkfifo(path.c_str(), 0600);
      break;
  }
  const timespec times[2] = {{second, 0}, {second, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::set_target_level("control", log::Level::error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& data_dir = fuzz::scratch_dir("mailbox-fuzz");
  fs::remove_all(data_dir / "control");
  const fs::path dir = control::control_dir(data_dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path outside = data_dir / "outside.req.json";
  std::ofstream(outside) << R"({"id":"outside","command":"logout"})";

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int entries = 0; !input.empty() && entries < 64; ++entries) {
    make_entry(dir, input, outside);
  }

  control::MailboxMemory memory;
  // Each pass takes its whole bound, or the rest: the loop drains.
  for (std::size_t left = request_entries(dir); left > 0;) {
    const auto requests = control::take_requests(data_dir, memory);
    if (requests.size() > control::kMaxRequestsPerPass) std::abort();
    for (const auto& request : requests) {
      if (request.id.size() > control::kMaxIdBytes || request.id == "outside") std::abort();
    }
    const std::size_t now = request_entries(dir);
    // Only a directory holding files cannot be removed; none is made with content here.
    if (now != left - std::min(left, control::kMaxRequestsPerPass)) std::abort();
    left = now;
  }
  if (!fs::exists(outside)) std::abort();
  return 0;
}
