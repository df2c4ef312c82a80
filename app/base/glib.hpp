#pragma once
#include <glib-object.h>

#include "core/util/handle.hpp"

namespace korvale::app {

// Owners of one GLib reference or allocation each, given back through GLib's own free function.
// Any thread that owns the object (GTK's objects: the main thread only).

// One reference to a GObject or to any of its subclasses.
template <class T>
using GObjectHandle = util::Handle<T, g_object_unref>;
// A block GLib allocated for the caller (g_malloc): text, or an array of borrowed pointers.
template <class T>
using GMallocHandle = util::Handle<T, g_free>;
using GCharHandle = GMallocHandle<gchar>;
using GVariantHandle = util::Handle<GVariant, g_variant_unref>;
using GErrorHandle = util::Handle<GError, g_error_free>;
using GBytesHandle = util::Handle<GBytes, g_bytes_unref>;

}  // namespace korvale::app
