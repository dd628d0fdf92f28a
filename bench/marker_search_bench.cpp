// The vectorised marker search against the portable one over generated mail
// held in memory, so that reading from disk plays no part: 64 MiB, which
// streams from main memory, and one read's worth (ChunkSize), which the
// scanner finds in the cache right after read() filled it.

#include "format/marker_search.h"
#include "mailbox_generator.h"
#include "split.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using FindFunction
    = std::size_t (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t);

const std::string& mail()
{
    static const std::string text = [] {
        std::string out;
        sifterly::bench::MailboxPlan plan;
        plan.size = 64LL << 20;
        sifterly::bench::generate_mailbox(plan, [&](std::string_view m) { out += m; });
        return out;
    }();
    return text;
}

// Counts every marker in the first state.range(0) bytes the way the scanner
// does: search, step one byte past the hit, search again.
void count_markers(benchmark::State& state, FindFunction find)
{
    const std::string_view text
        = std::string_view(mail()).substr(0, static_cast<std::size_t>(state.range(0)));
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* marker = reinterpret_cast<const std::uint8_t*>(ItemMarker.data());
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t hit
                = find(data + from, text.size() - from, marker, ItemMarker.size());
            if (hit == text.size() - from)
                break;
            ++found;
            from += hit + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["markers"] = static_cast<double>(found);
}

void BM_find_marker(benchmark::State& state)
{
    state.SetLabel(sifterly::find_marker_is_vectorised() ? "vectorised" : "portable");
    count_markers(state, sifterly::find_marker);
}

void BM_find_marker_portable(benchmark::State& state)
{
    count_markers(state, sifterly::find_marker_portable);
}

} // namespace

BENCHMARK(BM_find_marker)->Arg(64 << 20)->Arg(ChunkSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_find_marker_portable)->Arg(64 << 20)->Arg(ChunkSize)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
