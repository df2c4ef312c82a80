// What the window's scheme costs per request: the page "/" (with its policy) and the largest
// script, decompression included, from the table the program carries. The table's sizes are
// given as ratios to the reference build of 545,670 bytes compressed and 894,362 plain.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "app/assets/asset_source.hpp"
#include "app/assets/serve.hpp"
#include "app/assets/table.hpp"

namespace {

using namespace korvale::app::assets;

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self' data:; connect-src 'self'";
constexpr double kReferenceCompressed = 545'670;
constexpr double kReferencePlain = 894'362;

// Gives null when no key ends in .js or .mjs. The strict comparison keeps the earlier entry when
// two have the same plain size.
const Entry* largest_script() {
  const Entry* best = nullptr;
  for (const auto& e : embedded_table().entries) {
    // The null test comes first, so the first script found is taken without reading through best.
    if ((e.key.ends_with(".js") || e.key.ends_with(".mjs")) &&
        (!best || e.plain_size > best->plain_size)) {
      best = &e;
    }
  }
  return best;
}

void serve_path(benchmark::State& state, std::string_view path) {
  // Built ahead of the loop, so its construction stays out of the measured time.
  const AssetSource source(embedded_table());
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = serve(source, path, kPolicy);
    if (!response) {
      // SkipWithError does not leave the loop by itself, hence the return; no throughput or label
      // is set for a failed run.
      state.SkipWithError(response.error().c_str());
      return;
    }
    // Only body sizes add up here, so the policy's length does not raise the reported throughput.
    bytes += response->body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(std::string(path));
}

void BM_ServeIndex(benchmark::State& state) { serve_path(state, "/"); }
BENCHMARK(BM_ServeIndex)->Unit(benchmark::kMicrosecond);

void BM_ServeLargestScript(benchmark::State& state) {
  const Entry* script = largest_script();
  // Guards the dereference below: a table without scripts is reported as an error of this
  // benchmark alone.
  if (!script) {
    state.SkipWithError("the table holds no script");
    return;
  }
  serve_path(state, script->key);
}
BENCHMARK(BM_ServeLargestScript)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::size_t compressed = 0;
  std::size_t plain = 0;
  for (const auto& e : embedded_table().entries) {
    compressed += e.data.size();
    plain += e.plain_size;
  }
  // The references are doubles, so the divisions keep their fraction: 272,835 compressed bytes
  // print as 0.500. This comes before the library reads its flags, so a benchmark filter does not
  // suppress it.
  fmt::print(
      "embedded table: {} files, {} bytes compressed ({:.3f} of the reference), {} bytes plain "
      "({:.3f} of the reference)\n",
      embedded_table().entries.size(), compressed, compressed / kReferenceCompressed, plain,
      plain / kReferencePlain);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
