#include "app/announcer.h"

#include "app/trace.h"

namespace tarnwell {
namespace {

constexpr const char* kAnnouncerKey = "tarnwell-announcer";
constexpr const char* kLabelKey = "tarnwell-announcer-label";

// The announcer is a notification that holds one label: a reader speaks the notification's labels and keeps
// them in its list of notifications.
GtkWidget* announcer_new() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* label = gtk_label_new("");
  gtk_container_add(GTK_CONTAINER(box), label);
  g_object_set_data(G_OBJECT(box), kLabelKey, label);
  atk_object_set_role(gtk_widget_get_accessible(box), ATK_ROLE_NOTIFICATION);
  for (GtkWidget* w : {box, label}) {
    gtk_widget_set_can_focus(w, FALSE);
    gtk_widget_set_opacity(w, 0.0);
  }
  // Shown by the first announcement only: a notification that showed with the window would be read, empty.
  gtk_widget_show(label);
  gtk_widget_set_no_show_all(box, TRUE);
  gtk_widget_set_halign(box, GTK_ALIGN_START);
  gtk_widget_set_valign(box, GTK_ALIGN_START);
  return box;
}

// However long its text, the announcer covers one pixel, under which the page shows through.
gboolean place_announcer(GtkOverlay*, GtkWidget*, GdkRectangle* where, gpointer) {
  *where = GdkRectangle{0, 0, 1, 1};
  return TRUE;
}

}  // namespace

GtkWidget* add_announcer(GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GtkWidget* announcer = announcer_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), announcer);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), announcer, TRUE);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(place_announcer), nullptr);
  g_object_set_data(G_OBJECT(overlay), kAnnouncerKey, announcer);
  return overlay;
}

GtkWidget* announcer_of(GtkWidget* overlay) { return GTK_WIDGET(g_object_get_data(G_OBJECT(overlay), kAnnouncerKey)); }

void announce(GtkWidget* announcer, const std::string& text) {
  if (text.empty()) return;
  auto* label = GTK_LABEL(g_object_get_data(G_OBJECT(announcer), kLabelKey));
  // Hidden, given the text, shown again: the reader hears of a notification that became showing, also when the
  // text is the same as the last one's.
  gtk_widget_hide(announcer);
  gtk_label_set_text(label, text.c_str());
  gtk_widget_show(announcer);
  trace("announced", text);
}

}  // namespace tarnwell
