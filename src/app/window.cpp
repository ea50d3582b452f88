#include "app/window.h"

#include <algorithm>
#include <array>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/announcer.h"
#include "app/glib_ptr.h"
#include "app/trace.h"

namespace tarnwell {
namespace {

// The page loads its own script, style sheet and images and nothing else: no inline script, no eval, no other
// origin, and no frame of its own, so no content but the page itself can reach the command bridge.
constexpr const char* kContentPolicy =
    "default-src 'none'; script-src tarnwell://localhost; style-src tarnwell://localhost; "
    "img-src tarnwell://localhost; font-src tarnwell://localhost; connect-src tarnwell://localhost; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const AppConfig*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool own_origin = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0 && g_uri_get_port(uri) == -1;
  if (uri) g_uri_unref(uri);

  auto found = own_origin && path ? config.assets.lookup(path) : std::nullopt;
  if (found && !*found) {
    trace("served", std::string(path) + " error " + found->error());
    gerror_ptr err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, found->error().c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  int status = found ? 200 : 404;
  auto* body = new std::string(found ? std::move((*found)->body) : std::string("Not Found"));
  std::string type = found ? (*found)->content_type : std::string("text/plain");
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  gobject_ptr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gobject_ptr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), status, status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's own fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  trace("served", std::string(path ? path : "?") + " " + std::to_string(status) + " " + type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the page itself may be shown: any other address, and any new window, would hand the command bridge to
// content that is not ours. Links leave through open_external.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& config = *static_cast<const AppConfig*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    trace("refused", "new window " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A reload empties the page's state and drops the answers of calls in flight.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    trace("refused", "reload " + target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (target.starts_with(config.allowed_prefix)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  trace("refused", "navigation " + target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  trace("refused", std::string("new window ") + (uri ? uri : ""));
  return nullptr;
}

// An application window, not a browser: of WebKit's menu only the editing items stay, and a menu left with
// none is not shown.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  constexpr auto kEditing = std::to_array<WebKitContextMenuAction>(
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
       WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
       WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL});
  std::vector<WebKitContextMenuItem*> drop;
  bool after_kept = false;  // a separator stays only between kept items
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool keep = webkit_context_menu_item_is_separator(item)
                    ? after_kept
                    : std::ranges::find(kEditing, webkit_context_menu_item_get_stock_action(item)) != kEditing.end();
    if (!keep) drop.push_back(item);
    after_kept = keep && !webkit_context_menu_item_is_separator(item);
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  while (GList* last = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(last->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  if (tracing()) {
    std::string items;
    auto* actions = static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      GEnumValue* v = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
      items += std::string(items.empty() ? "" : ",") + (webkit_context_menu_item_is_separator(item) ? "-"
                                                        : v                                         ? v->value_nick
                                                                                                    : "?");
    }
    g_type_class_unref(actions);
    trace("context-menu", items.empty() ? "none" : items);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) trace("loaded", webkit_web_view_get_uri(view));
}

// Accelerated compositing costs about 90 MB and 0.15 s at start for a page that looks the same without it.
constexpr auto kAcceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

// The one web context; it lives as long as the process.
WebKitWebContext* web_context = nullptr;

}  // namespace

std::expected<void, std::string> prepare_web_context(const AppConfig& config) {
  // WebKit names its default folders after the program name, which is the app id: the folders are given here
  // so that they keep the short name.
  gchar_ptr data(g_build_filename(g_get_user_data_dir(), kWebDataFolder, nullptr));
  gchar_ptr cache(g_build_filename(g_get_user_cache_dir(), kWebDataFolder, nullptr));
  gobject_ptr<WebKitWebsiteDataManager> manager(
      webkit_website_data_manager_new("base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
  if (manager) web_context = webkit_web_context_new_with_website_data_manager(manager.get());
  if (!web_context) return std::unexpected("the web view cannot be started");
  if (!config.scheme.empty())
    webkit_web_context_register_uri_scheme(web_context, config.scheme.c_str(), serve_page_file,
                                           const_cast<AppConfig*>(&config), nullptr);
  return {};
}

std::expected<GtkWindow*, std::string> create_main_window(GtkApplication* app, const AppConfig& config,
                                                          CommandBridge& bridge) {
  auto* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, kAcceleration);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // With the trace on, the page's console (and any refusal of its content policy) goes to standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, tracing());

  auto* manager = webkit_user_content_manager_new();
  bridge.attach(manager);

  auto* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              manager, "settings", settings, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  if (!view_widget) return std::unexpected("the web view cannot be created");
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<AppConfig*>(&config));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  auto* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_role(window, config.main.label);
  gtk_window_set_title(window, config.main.title);
  gtk_window_set_default_size(window, config.main.width, config.main.height);
  GdkGeometry hints{};
  hints.min_width = config.main.min_width;
  hints.min_height = config.main.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // By name, so that the icon theme and the desktop shell find it; the built-in picture when the theme has no
  // such icon (a run from the build tree).
  gtk_window_set_default_icon_name(kAppId);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kAppId)) {
    trace("icon", std::string("theme ") + kAppId);
  } else {
    gobject_ptr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(config.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         embedded::icon_side, embedded::icon_side,
                                                         embedded::icon_side * 4, nullptr, nullptr));
    if (icon) gtk_window_set_icon(window, icon.get());
    trace("icon", "built-in");
  }

  // The announcer says again, natively, what the page puts in its live regions, for readers that follow none.
  GtkWidget* content = add_announcer(view_widget);
  CommandBridge::attach_announcer(webkit_web_view_get_user_content_manager(view), announcer_of(content));
  gtk_container_add(GTK_CONTAINER(window), content);
  webkit_web_view_load_uri(view, config.start_uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return window;
}

GtkWindow* find_window(GtkApplication* app, const std::string& label) {
  for (GList* l = gtk_application_get_windows(app); l; l = l->next) {
    auto* window = GTK_WINDOW(l->data);
    if (g_strcmp0(gtk_window_get_role(window), label.c_str()) == 0) return window;
  }
  return nullptr;
}

}  // namespace tarnwell
