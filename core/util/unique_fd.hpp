#pragma once
#include <expected>
#include <system_error>
#include <utility>

namespace korvale::util {

// The sole owner of a file descriptor, closed when destroyed. Move-only; its owner's thread.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (failures ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now and says whether the system reported a failure (a writer's last chance to learn
  // that its bytes did not reach the file). Empty afterwards either way.
  std::expected<void, std::error_code> close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace korvale::util
