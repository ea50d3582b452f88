#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "app/bridge.h"
#include "app/config.h"
#include "app/desktop_services.h"
#include "app/glib_ptr.h"
#include "app/window.h"
#include "move_external/trusted.h"
#include "platform/error.h"

namespace tarnwell {
namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors: task workers may still be running, and they are simply cut off.
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(1);
}

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The configuration is built on a thread of its own with a large stack, and the main thread waits for it.
AppConfig build_context_on_thread() {
  struct Job {
    std::optional<std::expected<AppConfig, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          static_cast<Job*>(data)->result = build_app_config();
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) fatal(job.result ? job.result->error() : "the application context was not built");
  return std::move(**job.result);
}

struct Shell {
  GtkApplication* app = nullptr;
  std::unique_ptr<AppConfig> config;
  std::unique_ptr<CommandBridge> bridge;
  bool window_made = false;
};

void on_second_instance(GtkApplication* app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  GtkWindow* window = find_window(app, "main");
  if (!window) return;
  gtk_window_deiconify(window);
  guint32 now = GDK_CURRENT_TIME;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && GDK_IS_X11_WINDOW(surface)) now = gdk_x11_get_server_time(surface);
  gtk_window_present_with_time(window, now);
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!g_application_command_line_get_is_remote(line) && !shell.window_made) {
    // This instance's own start: the event loop has begun, so window `main` is created now.
    shell.window_made = true;
    if (auto made = create_main_window(shell.app, *shell.config, *shell.bridge); !made)
      fatal("Failed to setup app: " + made.error());
    return 0;
  }
  std::vector<std::string> args;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  on_second_instance(shell.app, args, cwd ? cwd : "");
  return 0;
}

}  // namespace

void run() {
  g_set_prgname("tarnwell");
  static Shell shell;

  // 1. The single-instance guard: a later launch hands over to this one and ends.
  constexpr auto kFlags = G_APPLICATION_HANDLES_COMMAND_LINE;
  shell.app = gtk_application_new("com.tarnwell.app", kFlags);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
  GError* raw = nullptr;
  if (!g_application_register(G_APPLICATION(shell.app), nullptr, &raw)) {
    gerror_ptr first(raw);
    raw = nullptr;
    // The bus refused the name: run as an instance of our own, which no later launch will find.
    g_application_set_flags(G_APPLICATION(shell.app), GApplicationFlags(kFlags | G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &raw)) {
      gerror_ptr err(raw);
      fatal(std::string("error while running the application: ") + (err ? err->message : "cannot register"));
    }
  }
  if (g_application_get_is_remote(G_APPLICATION(shell.app)))
    end_process(g_application_run(G_APPLICATION(shell.app), 0, nullptr));

  // 2.-3. The dialog and link-opening services.
  static FolderDialogService dialogs;
  static LinkService links;
  static DesktopServices gui(dialogs, links);
  // 4. Managed state.
  static TrustedMoveDestinations trusted;
  // 5. The command handler.
  static AppContext context{gui, trusted};
  shell.bridge = std::make_unique<CommandBridge>(context);
  // 6. The application context.
  shell.config = std::make_unique<AppConfig>(build_context_on_thread());
  // 7. The web view's own services; the web context must exist before any JavaScriptCore context.
  if (auto ready = prepare_web_context(*shell.config); !ready)
    fatal("error while running the application: " + ready.error());
  // 8. The event loop; it ends when window `main` is closed.
  end_process(g_application_run(G_APPLICATION(shell.app), 0, nullptr));
}

}  // namespace tarnwell
