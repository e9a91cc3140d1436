// Lookup and per-request decompression over the table linked into the programs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "lib/assets/asset_serve.hpp"
#include "lib/assets/asset_table.hpp"
#include "lib/assets/embedded_site.hpp"

namespace {

using skivra::assets::AssetEntry;
using skivra::assets::AssetTable;

// Built on the first call and then shared by main and every benchmark, so the blob is opened once
// per process; if it does not open, the process prints the reason and aborts instead of running on
// an empty table.
const AssetTable& table() {
  static const AssetTable t = [] {
    auto opened = AssetTable::open(skivra::assets::embedded_site_blob());
    if (!opened) {
      std::fprintf(stderr, "embedded table does not open: %s\n", opened.error().c_str());
      std::abort();
    }
    return *opened;
  }();
  return t;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// The largest entry whose key ends with `extension`, by decompressed size.
std::string largest(std::string_view extension) {
  // `best` starts value-initialised with raw_size zero and an empty key; because of `>=`, the
  // first matching entry replaces it and a later entry of equal size wins a tie; with no match the
  // empty key is returned.
  AssetEntry best{};
  for (const AssetEntry& e : table()) {
    if (ends_with(e.key, extension) && e.raw_size >= best.raw_size) best = e;
  }
  return std::string(best.key);
}

void BM_FindOnly(benchmark::State& state, std::string key) {
  // Each iteration also calls table(), so the timing includes the check on the already built
  // static.
  for (auto _ : state) benchmark::DoNotOptimize(table().find(key));
}

void BM_FindAndDecompress(benchmark::State& state, std::string key) {
  const auto entry = table().find(key);
  // A missing key is reported as a skipped benchmark rather than a loop over failed reads; the
  // return is needed so the loop never runs.
  if (!entry) {
    state.SkipWithError("key not in table");
    return;
  }
  for (auto _ : state) {
    // Each iteration looks the key up again and decompresses the entry anew, so nothing is cached
    // between iterations.
    auto content = table().read(key);
    benchmark::DoNotOptimize(content);
  }
  // Throughput is counted in decompressed bytes, e.g. 2,000 iterations over a 40,000-byte entry
  // report 80,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->raw_size));
  state.counters["raw_bytes"] = static_cast<double>(entry->raw_size);
  state.counters["packed_bytes"] = static_cast<double>(entry->compressed.size());
}

void BM_ServeRoute(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    auto served = skivra::assets::serve(table(), path, true);
    benchmark::DoNotOptimize(served);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t raw = 0;
  std::uint64_t packed = 0;
  // Sums are kept in 64 bits and cast for `%llu`, so the totals do not depend on the width of the
  // entry fields.
  for (const AssetEntry& e : table()) {
    raw += e.raw_size;
    packed += e.compressed.size();
  }
  std::printf("embedded table: %zu entries, blob %zu bytes, data %llu bytes packed, %llu raw\n",
              table().size(), table().blob_size(), static_cast<unsigned long long>(packed),
              static_cast<unsigned long long>(raw));

  // If no key ends in ".js", this is empty and the read benchmark for it skips with an error.
  const std::string script = largest(".js");
  // Falls back to "/index.html" when the desktop page is not in the table.
  const std::string page = table().find("/app/desktop.html") ? "/app/desktop.html" : "/index.html";
  std::printf("largest script: %s\nhtml page: %s\n", script.c_str(), page.c_str());

  benchmark::RegisterBenchmark("find/largest_script", BM_FindOnly, script);
  benchmark::RegisterBenchmark("find/missing_key", BM_FindOnly, std::string("/_nuxt/absent.js"));
  benchmark::RegisterBenchmark("read/largest_script", BM_FindAndDecompress, script)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("read/html_page", BM_FindAndDecompress, page)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("serve/app_desktop", BM_ServeRoute, std::string("/app/desktop"))
      ->Unit(benchmark::kMicrosecond);

  // Called after registration so command-line flags such as a filter apply to the benchmarks
  // above; the summary lines print whatever the flags are.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
