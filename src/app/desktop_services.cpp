#include "app/desktop_services.h"

#include <future>
#include <memory>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "platform/text/text.h"

namespace tarnwell {
namespace {

using FolderPromise = std::shared_ptr<std::promise<std::optional<std::string>>>;

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderPromise> promise(static_cast<FolderPromise*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    gobject_ptr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    // A location without a local path (a remote mount's URI) is no folder the backend can use.
    gchar_ptr path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) chosen = lossy_utf8(path.get());
  }
  (*promise)->set_value(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean refuse_prefix(GtkEntryCompletion*, gchar*, gpointer) { return TRUE; }

// Once a typed folder has loaded, the location entry inserts the common prefix of its entries, selected; with one
// subfolder that is its whole name, and Enter then chooses the subfolder instead of the folder typed. Refusing
// the insertion keeps the typed text as the answer; the list of matches and Tab's completion stay.
void keep_typed_location(GtkWindow*, GtkWidget* focus, gpointer) {
  if (!focus || !GTK_IS_ENTRY(focus)) return;
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
  if (!completion || g_object_get_data(G_OBJECT(completion), "tarnwell-typed-only")) return;
  g_object_set_data(G_OBJECT(completion), "tarnwell-typed-only", GINT_TO_POINTER(1));
  g_signal_connect(completion, "insert-prefix", G_CALLBACK(refuse_prefix), nullptr);
}

void show_folder_dialog(const std::string& title, const FolderPromise& promise) {
  // GTK's own dialog rather than the native one: behind a portal the location entry cannot be reached.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The home folder, not "Recent", where a typed path and Enter choose nothing.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  g_signal_connect(dialog, "set-focus", G_CALLBACK(keep_typed_location), nullptr);
  // Not modal and without a parent: the window and the page keep working while it is open.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new FolderPromise(promise));
  gtk_widget_show(dialog);
}

std::expected<void, std::string> launch_default(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  gobject_ptr<GdkAppLaunchContext> launch(display ? gdk_display_get_app_launch_context(display) : nullptr);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch.get()) : nullptr, &raw)) {
    gerror_ptr err(raw);
    return std::unexpected(err ? std::string(err->message) : std::string("cannot open ") + uri);
  }
  return {};
}

// Opening the containing folder is the fallback when no file manager answers ShowItems.
void open_containing_folder(const std::string& path) {
  gchar_ptr dir(g_path_get_dirname(path.c_str()));
  gchar_ptr uri(g_filename_to_uri(dir.get(), nullptr, nullptr));
  if (uri) (void)launch_default(uri.get());
}

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  gerror_ptr err(raw);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  open_containing_folder(*path);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* raw = nullptr;
  gobject_ptr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  gerror_ptr err(raw);
  gchar_ptr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!bus || !uri) {
    open_containing_folder(*path);
    return;
  }
  const gchar* uris[] = {uri.get(), nullptr};
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items_done, path.release());
}

}  // namespace

std::optional<std::string> FolderDialogService::pick_folder(const std::string& title) {
  // The main thread must never block on its own event loop.
  if (on_main_thread()) return std::nullopt;
  auto promise = std::make_shared<FolderPromise::element_type>();
  auto answer = promise->get_future();
  run_on_main([title, promise] { show_folder_dialog(title, promise); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the dialog went away unanswered
  }
}

std::expected<void, std::string> LinkService::open_uri(const std::string& uri) {
  if (on_main_thread()) return launch_default(uri);
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = done->get_future();
  run_on_main([uri, done] { done->set_value(launch_default(uri)); });
  return result.get();
}

void LinkService::reveal_item(const std::string& absolute_path) {
  run_on_main(
      [path = absolute_path] { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new std::string(path)); });
}

}  // namespace tarnwell
