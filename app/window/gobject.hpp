#pragma once
#include <glib-object.h>

#include "core/util/handle.hpp"

namespace korvale::app {

// The owner of one reference to a GObject.
template <class T>
using GObjectHandle = util::Handle<T, g_object_unref>;

}  // namespace korvale::app
