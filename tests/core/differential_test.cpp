// The scanner and both marker searches against the definition itself:
// compare the marker at every offset.

#include "core_test_support.h"
#include "format/boundaries.h"
#include "format/marker_search.h"
#include "two_pass/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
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
TEST_P(FindMarkerDifferential, VectorisedAndPortableSearchesFindTheFirstAndEveryOccurrence)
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
            std::size_t first = size;
            find_markers(data, size, marker_bytes, marker_size, &first, 1);
            ASSERT_EQ(first, expected);
            ASSERT_EQ(find_marker_portable(data, size, marker_bytes, marker_size), expected);

            // Every occurrence, overlapping ones too, in batches that end
            // anywhere: within a vector's candidates as much as after them.
            const std::vector<std::int64_t> all = naive_starts(bytes, marker);
            for (const std::size_t most :
                 {std::size_t{1}, std::size_t{2}, std::size_t{5}, size + 1}) {
                const std::size_t wanted = std::min(most, all.size());
                const std::vector<std::size_t> expected_hits(
                    all.begin(), all.begin() + static_cast<std::ptrdiff_t>(wanted));
                std::vector<std::size_t> hits(most, size + 7);
                hits.resize(find_markers(data, size, marker_bytes, marker_size, hits.data(), most));
                ASSERT_EQ(hits, expected_hits) << "at most " << most;
                hits.assign(most, size + 7);
                hits.resize(find_markers_portable(data, size, marker_bytes, marker_size,
                                                  hits.data(), most));
                ASSERT_EQ(hits, expected_hits) << "portable, at most " << most;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MarkerLengths, FindMarkerDifferential,
                         ::testing::Values(1, 2, 3, 7, 8, 12, 16, 17, 31, 32, 33, 50),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "Length" + std::to_string(info.param);
                         });

// Mail-like lines that begin with "From " here and there: envelopes, dashes,
// loose ones, after an empty line or not, split anywhere by the random ends.
std::string random_from_lines(std::size_t lines, std::mt19937_64& random, const char* end)
{
    static const std::string starts[] = {
        "From s@example.org Mon Jan  1 00:00:00 2024",
        "From -",
        "From nobody",
        "From Windows",
        "From Windows From Windows",
        "Fro",
        "From ",
        std::string(70, 'F'), // 69 of the marker "FF", more than a batch
        ">From s@example.org Mon Jan  1 00:00:00 2024",
        "text From s@example.org Mon Jan  1 00:00:00 2024",
        "",
        "Subject: x",
    };
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text.append(starts[random() % std::size(starts)]).append(end);
    return text;
}

std::string shown(const std::vector<Boundary>& boundaries)
{
    std::ostringstream text;
    for (const Boundary& b : boundaries)
        text << '(' << b.end << ' ' << b.at << ' ' << b.start << ')';
    return text.str();
}

// Boundaries taken from the finder in batches of any size are those of one
// call after another, each from the byte after the last one's first, and so
// is what the bytes after them leave undecided: in every format, where the
// bytes end the mailbox and where more may follow, from and until anywhere.
TEST(BoundaryFinderBatches, GiveWhatOneCallAfterAnotherGives)
{
    std::mt19937_64 random(38);
    for (int trial = 0; trial < 5000; ++trial) {
        const char* const end = trial % 3 == 0 ? "\r\n" : trial % 3 == 1 ? "\n" : "\r";
        MailboxKind kind;
        kind.format = trial % 4 == 0 ? Format::marker : Format::mbox;
        kind.from_lines = static_cast<FromLines>(random() % 3);
        kind.line_end = end[0] == '\r' && end[1] == '\0' ? '\r' : '\n';
        // A marker that overlaps itself, where each occurrence counts.
        const BoundaryFinder finder = trial % 8 == 4 ? BoundaryFinder("FF") : BoundaryFinder(kind);
        // The last bytes: a marker or a From_ line begun, or a From_ line
        // after an empty line that ends in the last bytes a search leaves open.
        const std::string tails[] = {"", "F", "FF", "From", std::string(end) + "From " + end};
        std::string text = std::string(MailboxPrelude)
            + random_from_lines(random() % 120, random, end) + tails[random() % std::size(tails)];
        // Half of them cut anywhere, in a line or in its end.
        if (random() % 2 == 0)
            text.resize(MailboxPrelude.size()
                        + random() % (text.size() - MailboxPrelude.size() + 1));
        // Half of them from the start to the end, as a whole block is searched.
        const bool whole = random() % 2 == 0;
        const std::size_t from = BoundaryFinder::look_behind
            + (whole ? 0 : random() % (text.size() - BoundaryFinder::look_behind + 1));
        const std::size_t until = whole ? text.size() : from + random() % (text.size() - from + 1);
        const bool ended = random() % 2 == 0;
        // Some get fewer bytes than from and until were chosen in, as the
        // scan does from a file cut short while it is read; each byte given
        // is one of its own allocation, so that a read past them is caught.
        const std::size_t size = trial % 5 == 0 ? BoundaryFinder::look_behind
                + random() % (text.size() - BoundaryFinder::look_behind + 1)
                                                : text.size();
        const auto bytes = std::make_unique_for_overwrite<char[]>(size);
        std::memcpy(bytes.get(), text.data(), size);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(size) + " of "
                     + std::to_string(text.size()) + " bytes");

        std::vector<Boundary> one_by_one;
        std::size_t undecided = 0;
        for (std::size_t at = from;;) {
            const BoundaryFinder::Search search = finder.next(bytes.get(), size, at, until, ended);
            if (!search.boundary) {
                undecided = search.undecided;
                break;
            }
            one_by_one.push_back(*search.boundary);
            if (search.boundary->start == std::string::npos)
                break;
            at = search.boundary->at + 1;
        }

        for (const std::size_t most : {2, 3, 64, 1000}) {
            std::vector<Boundary> batched;
            std::size_t batch_undecided = 0;
            std::vector<Boundary> batch(most);
            for (std::size_t at = from;;) {
                const BoundaryFinder::Searched searched
                    = finder.next(bytes.get(), size, at, until, ended, batch);
                batched.insert(batched.end(), batch.begin(),
                               batch.begin() + static_cast<std::ptrdiff_t>(searched.found));
                if (searched.found > 0 && batched.back().start == std::string::npos)
                    break;
                if (searched.found < most) {
                    batch_undecided = searched.undecided;
                    break;
                }
                at = batched.back().at + 1;
            }
            ASSERT_EQ(shown(batched), shown(one_by_one)) << "batches of " << most;
            if (one_by_one.empty() || one_by_one.back().start != std::string::npos) {
                ASSERT_EQ(batch_undecided, undecided) << "batches of " << most;
            }
        }
    }
}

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
