// Any bytes as "secrets.json": the verdict is readable (and then the members survive a write and
// a read) or broken (and then the next write keeps the bytes aside, unchanged); the reason given
// for a broken file never quotes it, so a planted secret reaches no log line.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/log/log.hpp"
#include "core/secrets/secrets_file.hpp"
#include "fuzz/scratch_dir.hpp"

using namespace korvale;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlanted = "S3cr3tPw";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The move aside warns on every broken input, with the reason checked below.
  log::set_target_level("secrets", log::Level::error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = fuzz::scratch_dir("secrets-fuzz");
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir / "secrets.json", std::ios::binary) << bytes;

  const secrets::SecretsFile file(dir);
  const auto before = file.read();
  using Status = secrets::SecretsFileRead::Status;
  if (before.problem.find(kPlanted) != std::string::npos) std::abort();
  if (before.status == Status::broken && !before.members.empty()) std::abort();
  if (before.status != Status::ok && before.status != Status::broken) std::abort();

  auto members = before.members;
  members["added"] = "value";
  if (!file.write(members, before)) std::abort();
  if (before.status == Status::broken &&
      contents(dir / secrets::SecretsFile::kCorruptName) != bytes) {
    std::abort();
  }
  const auto after = file.read();
  if (after.status != Status::ok || after.members != members) std::abort();
  return 0;
}
