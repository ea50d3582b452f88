#include "app/run.h"

#include <pthread.h>

#include <algorithm>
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
#include "app/trace.h"
#include "app/window.h"
#include "platform/fs/error.h"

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

// A running instance that does not answer within this time is taken as unreachable.
constexpr gint kHandOffMs = 2000;

// What became of handing this launch to the instance that owns the application's name.
enum class HandOff { no_instance, taken, unreachable };

// Hands this launch's working folder to the running instance, as GApplication's own remote command line does,
// but waits a bounded time: a stopped instance must not hang the launch.
HandOff hand_off(GDBusConnection* bus, int& status) {
  GError* raw = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kAppId), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kHandOffMs, nullptr, &raw);
  gerror_ptr no_owner(raw);
  if (!owner) return HandOff::no_instance;
  const gchar* unique = nullptr;
  g_variant_get(owner, "(&s)", &unique);
  std::string name = unique;
  g_variant_unref(owner);

  std::string path = std::string("/") + kAppId;
  std::ranges::replace(path, '.', '/');
  gchar_ptr cwd(g_get_current_dir());
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd.get()));
  // The launcher's start-up notification, so the running instance may take the focus and end the busy cursor.
  if (const gchar* startup = g_getenv("DESKTOP_STARTUP_ID"); startup && *startup)
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  if (const gchar* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token)
    g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token));
  const gchar* const no_args[] = {nullptr};  // the program never reads its own command line
  raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.gtk.Application", "CommandLine",
                                  g_variant_new("(o^aaya{sv})", "/org/gtk/Application/CommandLine", no_args, &platform),
                                  G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOffMs, nullptr, &raw);
  gerror_ptr unreachable(raw);
  if (!reply) return HandOff::unreachable;
  g_variant_get(reply, "(i)", &status);
  g_variant_unref(reply);
  return HandOff::taken;
}

constexpr auto kFlags = G_APPLICATION_HANDLES_COMMAND_LINE;

GtkApplication* new_application(Shell& shell, GApplicationFlags flags) {
  auto* app = gtk_application_new(kAppId, flags);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &shell);
  return app;
}

// The single-instance guard. Ends the process when a running instance took this launch; otherwise this
// process is the instance that later launches find, or, when the running one cannot be reached or the bus
// refuses the name, an instance of its own.
GtkApplication* register_guard(Shell& shell) {
  GError* raw = nullptr;
  gobject_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  gerror_ptr no_bus(raw);
  int status = 0;
  HandOff found = bus ? hand_off(bus.get(), status) : HandOff::no_instance;
  if (found == HandOff::taken) end_process(status);
  if (found == HandOff::unreachable) trace("instance", "own: the running instance did not answer");
  // This process is the instance. Registering starts GTK, which would end the process with a warning of its
  // own when there is no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fatal(std::string("error while running the application: cannot open display") +
          (display && *display ? std::string(": ") + display : std::string()));
  }
  // GTK's start sets the X11 class from the program name; the desktop entry's StartupWMClass names this one.
  gdk_set_program_class(kWindowClass);

  GtkApplication* app = nullptr;
  if (found == HandOff::no_instance) {
    app = new_application(shell, kFlags);
    raw = nullptr;
    bool registered = g_application_register(G_APPLICATION(app), nullptr, &raw);
    gerror_ptr refused(raw);
    // Another launch may have taken the name just now.
    if (registered && g_application_get_is_remote(G_APPLICATION(app))) {
      if (bus && hand_off(bus.get(), status) == HandOff::taken) end_process(status);
      registered = false;
    }
    if (registered) return app;
    g_object_unref(app);
  }
  // Run as an instance of our own, which no later launch will find.
  app = new_application(shell, GApplicationFlags(kFlags | G_APPLICATION_NON_UNIQUE));
  raw = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &raw)) {
    gerror_ptr err(raw);
    fatal(std::string("error while running the application: ") + (err ? err->message : "cannot register"));
  }
  return app;
}

}  // namespace

void run() {
  // Before GTK starts: the program name becomes the Wayland app id and the X11 instance name.
  g_set_prgname(kAppId);
  static Shell shell;

  // 1. The single-instance guard: a later launch hands over to this one and ends.
  shell.app = register_guard(shell);

  // 2.-3. The dialog and link-opening services.
  static FolderDialogService dialogs;
  static LinkService links;
  static DesktopServices gui(dialogs, links);
  // 4.-5. The command handler, with the managed state that the command layer keeps.
  static CommandContext context{gui};
  shell.bridge = std::make_unique<CommandBridge>(context);
  recover_at_start();
  // 6. The application context.
  shell.config = std::make_unique<AppConfig>(build_context_on_thread());
  // 7. The web view's own services; the web context must exist before any JavaScriptCore context.
  if (auto ready = prepare_web_context(*shell.config); !ready)
    fatal("error while running the application: " + ready.error());
  // 8. The event loop; it ends when window `main` is closed.
  end_process(g_application_run(G_APPLICATION(shell.app), 0, nullptr));
}

}  // namespace tarnwell
