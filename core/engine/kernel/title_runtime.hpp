#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/api/title_status.hpp"
#include "core/title/now_playing_watcher.hpp"
#include "core/util/mutex.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

// The now-playing watcher behind a lock of its own, so that the title refresh reads the file
// without the state lock. The lock is taken alone.
struct SharedWatcher {
  explicit SharedWatcher(std::filesystem::path path) : watcher(std::move(path)) {}

  util::Mutex mutex;
  title::NowPlayingWatcher watcher GUARDED_BY(mutex);
};

// A watcher of the file with nothing read yet.
inline std::shared_ptr<SharedWatcher> new_watcher(std::filesystem::path path) {
  return std::make_shared<SharedWatcher>(std::move(path));
}

// The title in force and where it came from; part of the engine state, never saved.
struct TitleRuntime {
  std::optional<std::string> current;
  // Compared by identity: a refresh that polled a replaced watcher drops its result.
  std::shared_ptr<SharedWatcher> watcher;
  api::TitleSource source = api::TitleSource::None;
};

}  // namespace korvale::engine
