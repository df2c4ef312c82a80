#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::app::telemetry {

// The loaded modules of a process as /proc/<pid>/maps lists them, and a frame address told as
// module + offset, so that a report names no folder and no address of this run's layout.
// Pure; any thread.

struct Module {
  std::string name;    // the file's base name ("libc.so.6"), or a kernel name ("[vdso]")
  std::uint64_t base;  // the lowest address mapped from it
  std::uint64_t end;   // past its highest mapped address
  bool operator==(const Module&) const = default;
};

struct Frame {
  std::size_t module;    // index into the module list
  std::uint64_t offset;  // address - module base
  bool operator==(const Frame&) const = default;
};

// The file-backed and kernel-named mappings, one module per file, in address order. Lines that
// do not parse are skipped.
std::vector<Module> parse_maps(std::string_view maps);

// The module whose mappings hold the address (between its base and end, so the gaps between
// its own segments count as its), or none.
std::optional<Frame> resolve(const std::vector<Module>& modules, std::uint64_t address);

}  // namespace korvale::app::telemetry
