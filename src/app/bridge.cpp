#include "app/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "app/announcer.h"
#include "app/glib_ptr.h"
#include "app/main_thread.h"
#include "app/trace.h"

namespace tarnwell {
namespace {

// One call in flight. Holds the reply until it is answered; the page may have reloaded by then, and WebKit
// then drops the answer on its side.
class PendingCall {
 public:
  PendingCall(std::string command, JSCContext* js, WebKitScriptMessageReply* reply)
      : command_(std::move(command)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        reply_(webkit_script_message_reply_ref(reply)) {}
  ~PendingCall() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(js_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Main thread only.
  void answer(const Answer& answer) {
    if (answered_.exchange(true)) return;
    if (!answer) {
      trace("answered", command_ + " error " + answer.error());
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
      return;
    }
    // Invalid UTF-8 in a value must not throw here: it becomes U+FFFD. The answer goes back as JSON text for the
    // page's invoke to parse: building a script value of a large answer here and handing it over costs seconds,
    // JSON.parse in the page a fraction of that.
    std::string text = answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (tracing()) trace("answered", command_ + " ok " + text);  // no copy of a large answer unless traced
    // The text holds no NUL: the JSON writer escapes every control character.
    gobject_ptr<JSCValue> value(jsc_value_new_string(js_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  std::string command_;
  JSCContext* js_;
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> answered_{false};
};

struct Call {
  std::string command;
  nlohmann::json args;
};

std::expected<Call, std::string> read_call(JSCValue* message) {
  gchar_ptr text(jsc_value_to_json(message, 0));
  if (!text) return std::unexpected("a command call must be an object with cmd and args");
  nlohmann::json parsed = nlohmann::json::parse(text.get(), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
    return std::unexpected("a command call must be an object with cmd and args");
  Call call{parsed["cmd"].get<std::string>(), nlohmann::json::object()};
  if (auto it = parsed.find("args"); it != parsed.end() && it->is_object()) call.args = std::move(*it);
  return call;
}

// An announcement is {text}: the text the page puts in its live region, said once more by the announcer. The
// JSON reader lets no invalid UTF-8 through.
std::expected<std::string, std::string> read_announcement(JSCValue* message) {
  gchar_ptr text(jsc_value_to_json(message, 0));
  nlohmann::json parsed = text ? nlohmann::json::parse(text.get(), nullptr, false) : nlohmann::json();
  auto it = parsed.find("text");  // end() for anything but an object
  if (!parsed.is_object() || it == parsed.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected("an announcement must be an object with a text");
  return it->get<std::string>();
}

gboolean on_announcement(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer announcer) {
  auto text = read_announcement(message);
  if (!text) {
    trace("refused", "announcement: " + text.error());
    webkit_script_message_reply_return_error_message(reply, text.error().c_str());
    return TRUE;
  }
  announce(GTK_WIDGET(announcer), *text);
  gobject_ptr<JSCValue> done(jsc_value_new_undefined(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(reply, done.get());
  return TRUE;
}

}  // namespace

void CommandBridge::attach_announcer(WebKitUserContentManager* manager, GtkWidget* announcer) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "announce", nullptr);
  // Tied to the announcer: a message that comes after the window is gone is not answered here.
  g_signal_connect_object(manager, "script-message-with-reply-received::announce", G_CALLBACK(on_announcement),
                          announcer, GConnectFlags(0));
}

void CommandBridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tarnwell", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::tarnwell", G_CALLBACK(&CommandBridge::on_message),
                   this);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(message, reply);
  return TRUE;
}

void CommandBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto call = read_call(message);
  auto pending =
      std::make_shared<PendingCall>(call ? call->command : std::string("?"), jsc_value_get_context(message), reply);
  if (!call) {
    pending->answer(std::unexpected(call.error()));
    return;
  }
  Responder respond = [pending](Answer answer) {
    run_on_main([pending, answer = std::move(answer)] { pending->answer(answer); });
  };
  if (!dispatch_command(call->command, std::move(call->args), ctx_, std::move(respond)))
    pending->answer(std::unexpected(command_not_found_message(call->command)));
}

}  // namespace tarnwell
