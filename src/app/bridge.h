// Carries the page's command calls ("tarnwell" script messages with a reply) to dispatch_command and every
// answer back, as JSON text or a failure message, exactly once, on the main thread. Also carries the page's
// announcements ("announce" script messages) to the window's announcer: they are the shell's, not commands.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/dispatch.h"

namespace tarnwell {

class CommandBridge {
 public:
  explicit CommandBridge(CommandContext& ctx) : ctx_(ctx) {}
  // Registers the message handler on the web view's content manager.
  void attach(WebKitUserContentManager* manager);
  // Registers the announcement handler, which speaks through `announcer` for as long as it exists.
  static void attach_announcer(WebKitUserContentManager* manager, GtkWidget* announcer);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  CommandContext& ctx_;
};

}  // namespace tarnwell
