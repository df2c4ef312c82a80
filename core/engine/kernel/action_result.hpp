#pragma once
#include <expected>
#include <utility>

#include "core/api/core_error.hpp"

namespace korvale::engine {

// Core::with_action around a body that can itself fail: one result, the refusal of a stopping
// engine or the body's own.
template <class T>
std::expected<T, api::CoreError> flatten(
    std::expected<std::expected<T, api::CoreError>, api::CoreError> nested) {
  if (!nested) return std::unexpected(std::move(nested.error()));
  return std::move(*nested);
}

}  // namespace korvale::engine
