// Owners for GLib's C handles, so every early return releases them.
#pragma once
#include <memory>

#include <glib-object.h>

namespace tarnwell {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using gobject_ptr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using gerror_ptr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<char, GFree>;

}  // namespace tarnwell
