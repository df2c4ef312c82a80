#include "app/base/main_loop.hpp"

#include <glib.h>

#include <utility>

namespace korvale::app {
namespace {

gboolean run_job(gpointer data) {
  (*static_cast<MainJob*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<MainJob*>(data); }

}  // namespace

// An idle source rather than g_main_context_invoke: that one runs the job at once on any thread
// that finds the context free, as every thread does once the loop has ended.
void post_to_main(MainJob job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new MainJob(std::move(job)), delete_job);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace korvale::app
