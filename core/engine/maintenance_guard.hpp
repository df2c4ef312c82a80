#pragma once
#include <memory>

namespace korvale::engine {

class Core;

// Held by the updater while it installs a new version: the engine does not go on air until the
// guard is dropped. Move-only; any thread. Dropping it (or assigning over it) ends the
// reservation once.
class MaintenanceGuard {
 public:
  explicit MaintenanceGuard(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  MaintenanceGuard(MaintenanceGuard&&) noexcept = default;
  MaintenanceGuard& operator=(MaintenanceGuard&& other) noexcept;
  ~MaintenanceGuard();

 private:
  void release();

  std::shared_ptr<Core> core_;
};

}  // namespace korvale::engine
