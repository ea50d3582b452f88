// The window's own notification for screen readers that follow no live region of the page (Orca 43 with
// WebKitGTK, Debian 12's reader): each announcement gives it its text and shows it anew, and the reader is told
// that a notification became showing. It lies over the web view, drawn at 1x1 with no opacity, and never takes
// focus or a click.
#pragma once
#include <string>

#include <gtk/gtk.h>

namespace tarnwell {

// Puts `content` and a new announcer in one overlay, and returns the overlay, to be added to the window.
GtkWidget* add_announcer(GtkWidget* content);
// The announcer of an overlay made by add_announcer.
GtkWidget* announcer_of(GtkWidget* overlay);
// Says `text` (valid UTF-8) through the announcer; an empty text says nothing.
void announce(GtkWidget* announcer, const std::string& text);

}  // namespace tarnwell
