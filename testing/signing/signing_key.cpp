/*
 * Makes a minisign key pair and signatures by running the installed minisign program, and hands
 * back the files it writes as base64 text. The constructor creates the keys in the object's
 * temporary directory, and each signature reads the secret key from there. Signatures go to one
 * fixed file name in that directory, so calls on one object must not overlap.
 */
#include "testing/signing/signing_key.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "testing/files.hpp"
#include "testing/pulse/process.hpp"

namespace korvale::testkit {
namespace {

// Takes the arguments without the program name, which is found and put in front here.
void run_minisign(std::vector<std::string> args) {
  const auto program = process::find_program("minisign");
  if (!program) throw std::runtime_error("minisign is not installed");
  args.insert(args.begin(), *program);
  process::Spawn spec;
  spec.argv = std::move(args);
  const auto pid = process::spawn(spec);
  if (!pid) throw std::runtime_error("minisign: " + pid.error());
  const auto code = process::wait_exit(*pid, 60'000);
  if (!code) process::terminate_now(*pid);
  // An empty result compares unequal to 0, so a run that gave no exit code within 60 s throws here
  // as well, after it was ended above.
  if (code != 0) throw std::runtime_error("minisign failed");
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes. "Man"
  // gives v = 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 become "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte left fills two characters ("M" gives "TQ=="), two bytes fill three ("Ma" gives
  // "TWE="). Without a rest, as for empty input, no padding is added.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

SigningKey::SigningKey() {
  // -W leaves the secret key without a password, so no run stops to ask for one.
  run_minisign(
      {"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  // minisign names the key id in the comment without its leading zeros, so one key in 256 made a
  // file of another length than the built-in key's (a test that swaps the key in the program
  // needs the same length): the id is written at its full width of 16 digits.
  std::string file = read_file(dir_ / "key.pub");
  constexpr std::string_view kComment = "untrusted comment: minisign public key ";
  if (file.starts_with(kComment)) {
    const auto end = file.find('\n');
    // An id of 15 digits gets one '0' in front; one of 16 is left as it is.
    if (end != std::string::npos && end - kComment.size() < 16) {
      file.insert(kComment.size(), 16 - (end - kComment.size()), '0');
    }
  }
  public_key_ = base64(file);
}

std::string SigningKey::sign(std::string_view bytes, std::string_view trusted_comment,
                             bool legacy) const {
  const auto file = dir_ / "package";
  write_file(file, bytes);
  return sign_file(file, trusted_comment, legacy);
}

std::string SigningKey::sign_file(const std::filesystem::path& file,
                                  std::string_view trusted_comment, bool legacy) const {
  // Named with -x, so that no signature appears beside the caller's file.
  const auto sig = dir_ / "package.minisig";
  std::vector<std::string> args{"-S",         "-s",          (dir_ / "key.sec").string(),
                                "-m",         file.string(), "-x",
                                sig.string(), "-t",          std::string(trusted_comment)};
  if (legacy) args.push_back("-l");
  run_minisign(std::move(args));
  return base64(read_file(sig));
}

}  // namespace korvale::testkit
