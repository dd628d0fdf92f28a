// The scanner and both marker searches against the definition itself:
// compare the marker at every offset.

#include "core_test_support.h"
#include "format/marker_search.h"
#include "scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace sifterly::test {
namespace {

std::vector<std::int64_t> naive_starts(const std::string& bytes, const std::string& marker)
{
    std::vector<std::int64_t> starts;
    for (std::size_t at = 0; at + marker.size() <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, marker.data(), marker.size()) == 0)
            starts.push_back(static_cast<std::int64_t>(at));
    }
    return starts;
}

std::size_t naive_first(const std::uint8_t* data, std::size_t size, const std::string& marker)
{
    for (std::size_t at = 0; at + marker.size() <= size; ++at) {
        if (std::memcmp(data + at, marker.data(), marker.size()) == 0)
            return at;
    }
    return size;
}

// The marker with one byte changed, or cut short by one byte.
std::string near_miss(const std::string& marker, std::mt19937_64& random)
{
    std::string miss = marker;
    if (marker.size() > 1 && random() % 3 == 0) {
        miss.pop_back();
        return miss;
    }
    const std::size_t at = random() % miss.size();
    miss[at] = static_cast<char>(miss[at] ^ (1 + random() % 255));
    return miss;
}

// Random bytes drawn mostly from the marker's own letters, so that partial
// matches are everywhere, with whole markers and near misses written over them.
std::string random_bytes(std::size_t size, const std::string& marker, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = random() % 8 == 0 ? static_cast<char>(random()) : marker[random() % marker.size()];
    }
    const auto plant = [&](std::size_t at, const std::string& text) {
        if (at < size)
            bytes.replace(at, std::min(text.size(), size - at), text.substr(0, size - at));
    };
    for (std::size_t n = size / 4000 + 2; n > 0 && size > 0; --n) {
        plant(random() % size, marker);
        plant(random() % size, near_miss(marker, random));
        plant(random() % size, marker + marker);
    }
    return bytes;
}

// Markers and near misses across every edge of the reads and of the blocks
// they are read in, at a random crossing.
void plant_across_edges(std::string& bytes, const std::string& marker, std::mt19937_64& random)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::int64_t> edges;
    for (std::int64_t read = 0; read < size; read += ChunkSize) {
        for (std::int64_t edge = read; edge < std::min(read + ChunkSize, size);
             edge += ScanBlockSize)
            edges.push_back(edge);
    }
    for (const std::int64_t edge : edges) {
        if (edge == 0)
            continue;
        const auto shift = static_cast<std::int64_t>(random() % marker.size());
        const std::string text = random() % 2 == 0 ? marker : near_miss(marker, random);
        const auto at = static_cast<std::size_t>(edge - shift);
        bytes.replace(at, std::min(text.size(), bytes.size() - at),
                      text.substr(0, bytes.size() - at));
    }
}

struct RandomMailbox {
    std::uint64_t seed;
    std::int64_t size;
    std::string marker = std::string(ItemMarker);
};

void PrintTo(const RandomMailbox& mailbox, std::ostream* out)
{
    *out << "seed " << mailbox.seed << ", " << mailbox.size << " bytes, marker of "
         << mailbox.marker.size() << " bytes";
}

std::string random_mailbox_name(const ::testing::TestParamInfo<RandomMailbox>& info)
{
    return "Seed" + std::to_string(info.param.seed) + "Size" + std::to_string(info.param.size)
        + "Marker" + std::to_string(info.param.marker.size());
}

class ScanDifferential : public ::testing::TestWithParam<RandomMailbox> {
protected:
    // Writes the parameter's random mailbox, with markers across every edge,
    // to path_ and returns its bytes.
    std::string write_mailbox(std::mt19937_64& random)
    {
        const RandomMailbox& mailbox = GetParam();
        std::string bytes
            = random_bytes(static_cast<std::size_t>(mailbox.size), mailbox.marker, random);
        plant_across_edges(bytes, mailbox.marker, random);
        write_file(path_, bytes);
        return bytes;
    }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "mailbox";
};

TEST_P(ScanDifferential, FindsTheSameOffsetsAsComparingAtEveryOffset)
{
    const RandomMailbox& mailbox = GetParam();
    std::mt19937_64 random(mailbox.seed);
    const std::string bytes = write_mailbox(random);

    const std::vector<std::int64_t> starts = naive_starts(bytes, mailbox.marker);
    const std::int32_t found = aCountItems(path_.string(), mailbox.marker);

    EXPECT_EQ(found, static_cast<std::int32_t>(starts.size()));
    EXPECT_EQ(ItemOffsets, table_of(starts, mailbox.size));
}

// Cut short while it is scanned, a mailbox gives the markers of the bytes
// that were still there when they were read: a leading part of the full
// list, holding at least every marker that lies wholly in the reads before
// the one the cut falls into.
class ScanCutDifferential : public ScanDifferential {};

TEST_P(ScanCutDifferential, FileShortenedDuringTheScanGivesALeadingPartOfTheMarkers)
{
    const RandomMailbox& mailbox = GetParam();
    std::mt19937_64 random(mailbox.seed);
    const std::string bytes = write_mailbox(random);
    const std::int64_t cut = 2 * ChunkSize + static_cast<std::int64_t>(random() % ChunkSize);

    class Cutting : public RecordingProgress {
    public:
        Cutting(std::filesystem::path path, std::int64_t cut) : path_(std::move(path)), cut_(cut) {}
        void reading(std::int64_t offset) override
        {
            if (offset == 2 * ChunkSize)
                std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(cut_));
        }

    private:
        std::filesystem::path path_;
        std::int64_t cut_;
    } progress(path_, cut);
    const std::int32_t found = aCountItems(path_.string(), mailbox.marker, progress);

    const std::vector<std::int64_t> starts = naive_starts(bytes, mailbox.marker);
    const std::int64_t cut_read = cut / ChunkSize * ChunkSize;
    const auto before_cut = std::count_if(starts.begin(), starts.end(), [&](std::int64_t at) {
        return at + static_cast<std::int64_t>(mailbox.marker.size()) <= cut_read;
    });
    ASSERT_GE(found, before_cut);
    ASSERT_LE(found, static_cast<std::int32_t>(starts.size()));
    const std::vector<std::int64_t> leading(starts.begin(), starts.begin() + found);
    EXPECT_EQ(ItemOffsets, table_of(leading, mailbox.size));
}

INSTANTIATE_TEST_SUITE_P(
    SeededRandomData, ScanDifferential,
    ::testing::Values(RandomMailbox{1, 0}, RandomMailbox{2, 11}, RandomMailbox{3, 12},
                      RandomMailbox{4, 4096}, RandomMailbox{5, ChunkSize - 1},
                      RandomMailbox{6, ChunkSize}, RandomMailbox{7, ChunkSize + 11},
                      RandomMailbox{8, 3 * ChunkSize / 2}, RandomMailbox{9, 2 * ChunkSize + 1},
                      RandomMailbox{10, 3 * ChunkSize + 123457},
                      RandomMailbox{11, 2 * ChunkSize + 99, "ab"},
                      RandomMailbox{12, 2 * ChunkSize + 5, std::string(49, 'x') + "y"},
                      RandomMailbox{13, 2 * ChunkSize + 5, "\xFF\x80\x7F"},
                      RandomMailbox{14, 9 * ChunkSize + 77},
                      RandomMailbox{15, 8 * ChunkSize + 3, "ab"}),
    random_mailbox_name);

// Cut after the second read, so large enough for several more.
INSTANTIATE_TEST_SUITE_P(SeededRandomData, ScanCutDifferential,
                         ::testing::Values(RandomMailbox{10, 3 * ChunkSize + 123457},
                                           RandomMailbox{14, 9 * ChunkSize + 77},
                                           RandomMailbox{15, 8 * ChunkSize + 3, "ab"}),
                         random_mailbox_name);

class FindMarkerDifferential : public ::testing::TestWithParam<std::size_t> {};

// Buffers of every size up to a few vector widths, at random alignments;
// each buffer ends where its allocation ends, so a read past it is caught by
// the address sanitizer.
TEST_P(FindMarkerDifferential, VectorisedAndPortableSearchesFindTheFirstOccurrence)
{
    const std::size_t marker_size = GetParam();
    std::mt19937_64 random(marker_size);
    std::string marker(marker_size, '\0');
    for (char& byte : marker)
        byte = static_cast<char>(random());
    const auto* marker_bytes = reinterpret_cast<const std::uint8_t*>(marker.data());

    for (std::size_t size = 0; size <= 3 * 32 + 2 * marker_size + 5; ++size) {
        for (int trial = 0; trial < 24; ++trial) {
            const std::size_t shift = random() % 32;
            const auto block = std::make_unique<std::uint8_t[]>(shift + size);
            std::uint8_t* data = block.get() + shift;
            std::string bytes(size, '\0');
            for (char& byte : bytes) {
                // The first and the last marker byte pass the vector filter
                // together; only a full compare tells these positions apart.
                const auto pick = random() % 4;
                byte = pick == 0 ? marker.front()
                    : pick == 1  ? marker.back()
                                 : static_cast<char>(random());
            }
            const int plants = static_cast<int>(random() % 3);
            for (int p = 0; p < plants && size > 0; ++p) {
                const std::string text = random() % 2 == 0 ? marker : near_miss(marker, random);
                const std::size_t at = random() % size;
                bytes.replace(at, std::min(text.size(), size - at), text.substr(0, size - at));
            }
            if (size > 0)
                std::memcpy(data, bytes.data(), size);

            const std::size_t expected = naive_first(data, size, marker);
            SCOPED_TRACE("size " + std::to_string(size) + ", alignment " + std::to_string(shift)
                         + ", trial " + std::to_string(trial));
            ASSERT_EQ(find_marker(data, size, marker_bytes, marker_size), expected);
            ASSERT_EQ(find_marker_portable(data, size, marker_bytes, marker_size), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MarkerLengths, FindMarkerDifferential,
                         ::testing::Values(1, 2, 3, 7, 8, 12, 16, 17, 31, 32, 33, 50),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Length" + std::to_string(info.param);
                         });

TEST(FindMarker, UsesTheVectorisedFilterWhereTheProcessorHasIt)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor has no AVX2";
    EXPECT_TRUE(find_marker_is_vectorised());
#else
    GTEST_SKIP() << "the vectorised filter is built for x86-64 only";
#endif
}

} // namespace
} // namespace sifterly::test
