#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// The user stops broadcasting from this computer, in either mode. Takes the action lock.
void local_stop(Core& core);

}  // namespace korvale::engine::flows
