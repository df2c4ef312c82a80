// The stream title: the manual title, the now-playing file and its picker.
#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

Outcome set_manual_title(Request& request) {
  request.engine->set_manual_title(non_empty(request.args.optional_text("title")));
  return null_answer();
}

// Logs its request before engine access, so the line is there even without an engine.
Outcome set_nowplaying_file(Request& request) {
  auto path = non_empty(request.args.optional_text("path"));
  log::info(kTarget, "now-playing file {}", path.value_or("cleared"));
  const auto& access = request.engine.access();
  if (!access) return std::unexpected(access.error());
  std::optional<std::filesystem::path> file;
  if (path) file.emplace(std::move(*path));
  request.engine->set_nowplaying_file(std::move(file));
  return null_answer();
}

// The labels are copied under their lock and never held while the dialog is open; the task
// waits for the dialog's answer without holding a thread.
asio::awaitable<Outcome> pick_nowplaying_file(Deps deps, Request) {
  if (!deps->file_dialog) co_return job_failed("the file dialog is not available");
  const ShellLabels labels = deps->shell->labels();
  auto reply = runtime::make_promise<FilePick>();
  FilePickTexts texts{labels.pick_file_title, labels.text_files, labels.all_files};
  deps->file_dialog->open(std::move(texts), std::move(reply.first));
  auto answer = co_await reply.second.wait();
  if (!answer) co_return job_failed(answer.error().reason);
  if (!*answer) co_return null_answer();
  co_return **answer;
}

}  // namespace

void register_titles(Dispatcher& d, const Deps& deps) {
  d.add("set_manual_title", InlineBody(&set_manual_title));
  d.add("set_nowplaying_file", InlineBody(&set_nowplaying_file));
  d.add("pick_nowplaying_file",
        [deps](Request r) { return pick_nowplaying_file(deps, std::move(r)); });
}

}  // namespace korvale::app::commands
