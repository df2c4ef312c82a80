#pragma once
#include <expected>
#include <string>

namespace korvale::json {

// Why a JSON text or a record inside it could not be read.
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace korvale::json
