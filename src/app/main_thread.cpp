#include "app/main_thread.h"

#include <glib.h>

namespace tarnwell {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // An idle source, not g_main_context_invoke: a worker whose thread-default context is the global one
  // could otherwise acquire the context in a gap and run GTK code on itself.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarnwell
