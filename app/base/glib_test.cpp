#include "app/base/glib.hpp"

#include <gtest/gtest.h>

namespace korvale::app {
namespace {

// Each owner gives its object back through the free function that fits it: the GObject is
// finalised, the bytes' own free function runs; the others are LeakSanitizer's to check.
TEST(GlibHandles, ReleaseTheirObjectWhenTheyGo) {
  GObject* watched = nullptr;
  bool freed = false;
  {
    const GObjectHandle<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    watched = object.get();
    g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    static const char kBody[] = "body";
    const GBytesHandle bytes(g_bytes_new_with_free_func(
        kBody, sizeof kBody, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &freed));
    const GCharHandle text(g_strdup("text"));
    const GVariantHandle variant(g_variant_ref_sink(g_variant_new_string("value")));
    const GErrorHandle error(
        g_error_new_literal(g_quark_from_static_string("korvale-test"), 1, "failed"));
    EXPECT_STREQ(text.get(), "text");
  }
  EXPECT_EQ(watched, nullptr) << "the GObject outlived its handle";
  EXPECT_TRUE(freed) << "the bytes outlived their handle";
}

}  // namespace
}  // namespace korvale::app
