/*
 * Runs the program, handing it a callback that starts the engine from options.
 */
#include "app/window/program.hpp"
#include "core/engine/dudezodazoz.hpp"

int main(int argc, char** argv) {
  return korvale::app::run_program(argc, argv, [](korvale::engine::CoreOptions options) {
    return korvale::engine::Dudezodazoz::start(std::move(options));
  });
}
