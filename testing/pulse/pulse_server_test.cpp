/*
 * Checks one daemon's whole life against a real PulseAudio: start, devices, failing commands and
 * cleanup, so pulseaudio and pactl must be installed.
 */
#include "testing/pulse/pulse_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvale::testkit {
namespace {

TEST(PulseServer, RunsPrivatelyAndLeavesNothingBehind) {
  // Declared outside the block, so the path outlives the server and can be checked once its
  // destructor has run.
  std::filesystem::path dir;
  {
    auto server = PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    dir = (*server)->dir();
    EXPECT_EQ((*server)->server(), "unix:" + (dir / "native").string());

    // The space in the description shows that the quoting gets through both parsers.
    auto sink = (*server)->add_null_sink("out", "Two Words");
    ASSERT_TRUE(sink) << sink.error();
    auto sinks = (*server)->pactl({"list", "sinks"});
    ASSERT_TRUE(sinks) << sinks.error();
    EXPECT_NE(sinks->find("Description: Two Words"), std::string::npos);
    auto source = (*server)->add_pipe_source("in", "Line In");
    ASSERT_TRUE(source) << source.error();
    EXPECT_TRUE(std::filesystem::exists(source->fifo));

    EXPECT_TRUE((*server)->unload_module(*sink));
    EXPECT_FALSE((*server)->unload_module(*sink));  // already gone: the error is reported
    EXPECT_FALSE((*server)->load_module("module-does-not-exist", ""));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace korvale::testkit
