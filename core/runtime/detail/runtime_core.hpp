#pragma once
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/detail/park.hpp"
#include "core/runtime/runtime_options.hpp"

// What a runtime's handles share with its owner. Not for use outside core/runtime.
namespace korvale::runtime::detail {

// What the workers, the handles and the blocking calls of one runtime share.
struct RuntimeCore {
  // Exposes the context's shutdown, which destroys the handlers still queued in it.
  class Context : public asio::io_context {
   public:
    using asio::io_context::io_context;
    using asio::io_context::shutdown;
  };

  explicit RuntimeCore(const RuntimeOptions& options);

  // Closes the gate and stops the workers and the blocking pool; true for the first call.
  bool stop();
  // Destroys what never ran or never finished; once no worker runs any more.
  void drain();
  void work();

  const std::string name;
  Context context;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<BlockingPool> blocking;
  std::atomic<std::size_t> running{0};
  std::atomic<bool> drained{false};
};

template <class R>
using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
template <class R>
using Outcome = std::variant<std::exception_ptr, Stored<R>>;

}  // namespace korvale::runtime::detail
