// The vectorised marker search against the portable one over generated mail
// held in memory, so that reading from disk plays no part: 64 MiB, which
// streams from main memory, and one read's worth (ChunkSize), which the
// scanner finds in the cache right after read() filled it. Then one search
// after another against batches of hits, on that mail and on messages of
// 100 bytes, where a search begun anew for each message costs the most.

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

// 64 MiB of messages of 100 bytes each.
const std::string& dense_mail()
{
    static const std::string text = [] {
        std::string message = std::string(ItemMarker) + "\r\nSubject: a small one\r\n\r\n";
        message.append(100 - 2 - message.size(), 'x').append("\r\n");
        std::string out;
        while (out.size() < (64U << 20))
            out += message;
        return out;
    }();
    return text;
}

std::string_view bench_text(const benchmark::State& state)
{
    return std::string_view(state.range(1) != 0 ? dense_mail() : mail())
        .substr(0, static_cast<std::size_t>(state.range(0)));
}

// Counts every marker in the first state.range(0) bytes the way the scanner
// does: search, step one byte past the hit, search again.
void count_markers(benchmark::State& state, FindFunction find)
{
    const std::string_view text = bench_text(state);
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

// One search after another, each a batch of one.
void BM_find_marker(benchmark::State& state)
{
    state.SetLabel(sifterly::find_marker_is_vectorised() ? "vectorised" : "portable");
    count_markers(state,
                  [](const std::uint8_t* data, std::size_t size, const std::uint8_t* marker,
                     std::size_t marker_size) {
                      std::size_t hit = size;
                      sifterly::find_markers(data, size, marker, marker_size, &hit, 1);
                      return hit;
                  });
}

void BM_find_marker_portable(benchmark::State& state)
{
    count_markers(state, sifterly::find_marker_portable);
}

// Every marker, taken 64 at a time as the scan takes them.
void BM_find_markers(benchmark::State& state)
{
    const std::string_view text = bench_text(state);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* marker = reinterpret_cast<const std::uint8_t*>(ItemMarker.data());
    std::size_t hits[64];
    std::int64_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (std::size_t from = 0;;) {
            const std::size_t got = sifterly::find_markers(data + from, text.size() - from, marker,
                                                           ItemMarker.size(), hits, 64);
            found += static_cast<std::int64_t>(got);
            if (got < 64)
                break;
            from += hits[got - 1] + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["markers"] = static_cast<double>(found);
}

// Sizes, and whether the messages are the dense ones.
void sizes(benchmark::internal::Benchmark* b)
{
    b->Args({64 << 20, 0})
        ->Args({ChunkSize, 0})
        ->Args({64 << 20, 1})
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_find_marker)->Apply(sizes);
BENCHMARK(BM_find_marker_portable)->Apply(sizes);
BENCHMARK(BM_find_markers)->Apply(sizes);

BENCHMARK_MAIN();
