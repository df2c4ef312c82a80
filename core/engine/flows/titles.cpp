#include "core/engine/flows/titles.hpp"

#include <memory>
#include <utility>

#include "core/engine/kernel/core.hpp"
#include "core/title/clean_title.hpp"

namespace korvale::engine::flows {

void set_manual_title(Core& core, std::optional<std::string> title) {
  // A stopped engine keeps its last state and writes nothing more.
  if (core.stopping()) return;
  std::optional<std::string> clean;
  if (title) clean = title::clean_title(*title);
  core.with_state([&](State& s) { s.persisted.manual_title = std::move(clean); });
  // A failed save is shown and retried by persist itself; the title is in force all the same.
  (void)persist(core);
  core.mark_dirty();
}

void set_nowplaying_file(Core& core, std::optional<std::filesystem::path> path) {
  if (core.stopping()) return;
  // A new watcher even for the same path: it knows nothing of the file yet.
  std::shared_ptr<SharedWatcher> watcher = path ? new_watcher(*path) : nullptr;
  std::optional<std::string> saved;
  if (path) saved = path->string();
  core.with_state([&](State& s) {
    std::swap(s.title.watcher, watcher);
    s.persisted.nowplaying_file = std::move(saved);
  });
  watcher.reset();  // the old one, outside the state lock
  (void)persist(core);
  core.mark_dirty();
}

}  // namespace korvale::engine::flows
