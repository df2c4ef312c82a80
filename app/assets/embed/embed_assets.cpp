// The build's host tool: embed_assets FOLDER OUTPUT.cpp FUNCTION writes the asset table of the
// folder's files as C++ source, replacing OUTPUT only once it is complete.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/assets/embed/embed.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_assets FOLDER OUTPUT.cpp FUNCTION\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path output = argv[2];
  using korvale::app::assets::embed::read_folder;
  using korvale::app::assets::embed::table_source;
  auto files = read_folder(folder);
  auto source = files ? table_source(*files, argv[3]) : std::unexpected(files.error());
  if (!source) {
    std::fprintf(stderr, "embed_assets: %s: %s\n", folder.c_str(), source.error().c_str());
    return 1;
  }
  const auto temporary = std::filesystem::path(output).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *source;
    if (!out.flush()) {
      std::fprintf(stderr, "embed_assets: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}
