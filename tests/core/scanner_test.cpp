/*
 * Checks the marker scan of a mailbox: which offsets it finds, what it reports while running, and
 * the state it leaves after an error. Tests write a temporary file, run aCountItems on it, then
 * compare the returned count, the global ItemOffsets table and the recorded progress calls. The
 * table is shared by all scans, so it must be examined before the next one starts. Parameter
 * tables place markers around the edges between reads, where a match is easiest to lose or count
 * twice.
 */
#include "core_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

// Twelve bytes long; the offsets, the shifts from -12 to 0 and the eleven-byte prefixes below all
// depend on that length. It is defined ahead of the case tables because ScanCase takes it as the
// default marker.
const std::string Marker(ItemMarker);

struct Plant {
    std::int64_t offset;
    std::string bytes;
};

// A file of `size` filler bytes with `plants` written over it, and the
// message starts a scan for `marker` must report.
struct ScanCase {
    std::string name;
    std::int64_t size;
    std::vector<Plant> plants;
    // In ascending order, as the scan comes upon them; overlapping matches each have an entry.
    std::vector<std::int64_t> starts;
    std::string marker = Marker;
};

void PrintTo(const ScanCase& scan, std::ostream* out)
{
    *out << scan.name;
}

std::string build(const ScanCase& scan)
{
    // The filler must not contain a tested marker by itself, or the expected starts would be
    // incomplete.
    std::string bytes = filler(scan.size);
    // Plants overwrite in order and must begin no later than the file's end, since replace throws
    // for a position beyond it.
    for (const Plant& plant : scan.plants)
        bytes.replace(static_cast<std::size_t>(plant.offset), plant.bytes.size(), plant.bytes);
    // A plant that runs past the end makes the string longer; cutting it back leaves a truncated
    // marker. With size edge + 5 and a marker at edge - 6, the twelfth byte is lost.
    bytes.resize(static_cast<std::size_t>(scan.size));
    return bytes;
}

std::string case_name(const ::testing::TestParamInfo<ScanCase>& info)
{
    return info.param.name;
}

// How a marker starting `shift` bytes from a read edge meets it.
std::string crossing_name(std::int64_t shift)
{
    if (shift == 0)
        return "StartsAtIt";
    if (shift == -12)
        return "EndsJustBeforeIt";
    // The sign is turned because a minus is not allowed in a test name: -6 gives
    // "Crosses6BytesBeforeIt".
    return "Crosses" + std::to_string(-shift) + "BytesBeforeIt";
}

// GoogleTest builds a new fixture for each test, so files from one test are not seen by another.
// ItemOffsets lives outside the fixture and does carry over.
class ScanTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, std::string_view bytes)
    {
        const fs::path path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    TempDir dir_;
};

class ScanExactness : public ScanTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanExactness, FindsExactlyTheMarkersInTheFile)
{
    const ScanCase& scan = GetParam();
    const fs::path path = write("mailbox", build(scan));
    RecordingProgress progress;

    const std::int32_t found = aCountItems(path.string(), scan.marker, progress);

    EXPECT_EQ(found, static_cast<std::int32_t>(scan.starts.size()));
    // The table is a leading 0, then the starts, then the file size. A message at offset 0
    // therefore shows two zeros at the front, and an empty file gives {0, 0}.
    EXPECT_EQ(ItemOffsets, table_of(scan.starts, scan.size));
    std::vector<ProgressCall> counts;
    for (const ProgressCall& call : progress.calls()) {
        if (call.kind == ProgressCall::Kind::found)
            counts.push_back(call);
    }
    // Expected as found(1), found(2) and so on, up to the number of starts. The namespace is
    // spelled out in the call because the local variable found hides the function of that name.
    std::vector<ProgressCall> running;
    for (std::size_t n = 1; n <= scan.starts.size(); ++n)
        running.push_back(test::found(static_cast<std::int64_t>(n)));
    EXPECT_EQ(counts, running) << "the running count goes up by one at every match";
}

std::vector<ScanCase> small_file_cases()
{
    // Everything but the last byte: a scan that accepts a partial match fails on it. Followed
    // directly by a whole marker at 20, it must give 20 + 11 = 31, so a failed attempt may not
    // swallow the real start.
    const std::string first11 = Marker.substr(0, 11);
    std::vector<ScanCase> cases = {
        {"NoMarker", 1000, {}, {}},
        {"ShorterThanTheMarker", 5, {}, {}},
        {"AtOffsetZero", 100, {{0, Marker}}, {0}},
        {"AtTheEnd", 100, {{88, Marker}}, {88}},
        {"ExactlyTheTwelveBytes", 12, {{0, Marker}}, {0}},
        {"BackToBack", 100, {{10, Marker + Marker}}, {10, 22}},
        {"ThreeMessagesIn600Bytes",
         600,
         {{0, Marker}, {200, Marker}, {450, Marker}},
         {0, 200, 450}},
        {"InTheMiddleOfALine", 100, {{30, "> Reply From Windows users\n"}}, {38}},
        {"FirstElevenBytesAtTheEnd", 100, {{89, first11}}, {}},
        {"OnlyTheFirstElevenBytes", 11, {{0, first11}}, {}},
        {"FirstElevenBytesThenAMarker", 100, {{20, first11 + Marker}}, {31}},
        {"LowerCase", 100, {{10, "from windows"}}, {}},
        {"UpperCase", 100, {{10, "FROM WINDOWS"}}, {}},
        {"WithoutTheBlank", 100, {{10, "FromWindows"}}, {}},
        {"OverlappingMarker", 20, {{10, "aaaa"}}, {10, 11, 12}, "aa"},
        {"SelfOverlappingMarker", 20, {{0, "ababab"}}, {0, 2}, "abab"},
        {"OneByteMarkerAtBothEnds", 20, {{0, "#"}, {19, "#"}}, {0, 19}, "#"},
        {"MarkerOfHighBytes", 40, {{3, "\xE9t\xE8"}, {20, "\xE9t\xE9"}}, {20}, "\xE9t\xE9"},
    };
    // Flips the lowest bit of one byte at a time, turning for example "F" into "G", so that a
    // comparison skipping any position of the marker would report a false match.
    for (std::size_t i = 0; i < Marker.size(); ++i) {
        std::string changed = Marker;
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        cases.push_back({"Byte" + std::to_string(i) + "Different", 100, {{40, changed}}, {}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, ScanExactness, ::testing::ValuesIn(small_file_cases()),
                         case_name);

// Every position at which a marker can meet the edge between two reads, at
// the first and at the second edge of a file read in three full reads.
std::vector<ScanCase> read_edge_cases()
{
    // Two and a half chunks, so that both edges, at ChunkSize and at 2 * ChunkSize, have data on
    // either side.
    const std::int64_t size = 5 * ChunkSize / 2;
    std::vector<ScanCase> cases;
    for (const auto& [edge_name, edge] :
         {std::pair{"FirstReadEdge", ChunkSize}, std::pair{"SecondReadEdge", 2 * ChunkSize}}) {
        // At -12 the marker's last byte is the one before the edge; at 0 its first byte is the one
        // after. The eleven shifts between split it, and a scan has to join bytes of two reads to
        // see it.
        for (std::int64_t shift = -12; shift <= 0; ++shift) {
            cases.push_back({std::string(edge_name) + crossing_name(shift),
                             size,
                             {{edge + shift, Marker}},
                             {edge + shift}});
        }
    }
    // 12 + 38 = 50 bytes, the longest marker the scan accepts, which needs the most bytes carried
    // from one read to the next.
    const std::string fifty = Marker + std::string(38, '~');
    const std::int64_t edge = ChunkSize;
    // Eight "a" from edge - 4 reach edge + 3, so "aaaa" starts at five offsets, the last exactly
    // at the edge. Carrying too few bytes over loses some of these, carrying too many counts one
    // twice.
    cases.insert(
        cases.end(),
        {
            {"BackToBackAcrossTheEdge",
             size,
             {{edge - 18, Marker + Marker}},
             {edge - 18, edge - 6}},
            {"OverlappingAcrossTheEdge",
             size,
             {{edge - 4, "aaaaaaaa"}},
             {edge - 4, edge - 3, edge - 2, edge - 1, edge},
             "aaaa"},
            {"FiftyByteMarkerAcrossTheEdge", size, {{edge - 25, fifty}}, {edge - 25}, fifty},
            {"FiftyByteMarkerEndingOnTheEdge", size, {{edge - 50, fifty}}, {edge - 50}, fifty},
            {"EndsAtTheEndOfFileAfterTheEdge", edge + 6, {{edge - 6, Marker}}, {edge - 6}},
            {"CutShortByTheEndOfFileAfterTheEdge", edge + 5, {{edge - 6, Marker}}, {}},
            {"EndsAtTheEndOfAOneChunkFile", edge, {{edge - 12, Marker}}, {edge - 12}},
            {"CutShortByTheEndOfAOneChunkFile", edge, {{edge - 11, Marker}}, {}},
            {"EndsAtTheEndOfTheLastRead", size, {{size - 12, Marker}}, {size - 12}},
            {"InEveryRead",
             size,
             {{7, Marker}, {edge + 7, Marker}, {2 * edge + 7, Marker}},
             {7, edge + 7, 2 * edge + 7}},
        });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ReadEdges, ScanExactness, ::testing::ValuesIn(read_edge_cases()),
                         case_name);

// The file size and the offset at which each read begins.
struct ReadPlanCase {
    std::string name;
    std::int64_t size;
    // Offsets as reported, including a last one that may equal the file size, where nothing is
    // left to read.
    std::vector<std::int64_t> read_starts;
};

void PrintTo(const ReadPlanCase& plan, std::ostream* out)
{
    *out << plan.name;
}

class ScanReadPlan : public ScanTest, public ::testing::WithParamInterface<ReadPlanCase> {};

TEST_P(ScanReadPlan, ReportsEveryReadAndEndsAtTheFileSize)
{
    const ReadPlanCase& plan = GetParam();
    const fs::path path = write("mailbox", filler(plan.size));
    RecordingProgress progress;

    EXPECT_EQ(aCountItems(path.string(), Marker, progress), 0);

    // The whole sequence is compared, so an extra, missing or misplaced call fails. No found call
    // belongs in it, as the file is filler alone.
    std::vector<ProgressCall> expected{started(plan.size)};
    for (const std::int64_t start : plan.read_starts)
        expected.push_back(reading(start));
    expected.push_back(ended(plan.size));
    EXPECT_EQ(progress.calls(), expected);
    EXPECT_EQ(ItemOffsets, table_of({}, plan.size));
}

// These rows fit one rule: size / ChunkSize rounded to the nearest whole number, halves to the
// even one, plus one report, at least two in all, with offsets capped at the size. Two and a half
// chunks round to 2 and give three reports, without one at the file's end; three and a half round
// to 4 and give five, the last capped.
INSTANTIATE_TEST_SUITE_P(
    FileSizes, ScanReadPlan,
    ::testing::Values(
        ReadPlanCase{"OneByte", 1, {0, 1}}, ReadPlanCase{"SmallerThanAChunk", 1000, {0, 1000}},
        ReadPlanCase{"OneByteLessThanAChunk", ChunkSize - 1, {0, ChunkSize - 1}},
        ReadPlanCase{"ExactlyAChunk", ChunkSize, {0, ChunkSize}},
        ReadPlanCase{"OneByteMoreThanAChunk", ChunkSize + 1, {0, ChunkSize}},
        ReadPlanCase{"JustUnderOneAndAHalfChunks", 3 * ChunkSize / 2 - 1, {0, ChunkSize}},
        ReadPlanCase{"OneAndAHalfChunks", 3 * ChunkSize / 2, {0, ChunkSize, 3 * ChunkSize / 2}},
        ReadPlanCase{"JustOverOneAndAHalfChunks",
                     3 * ChunkSize / 2 + 1,
                     {0, ChunkSize, 3 * ChunkSize / 2 + 1}},
        ReadPlanCase{"ExactlyTwoChunks", 2 * ChunkSize, {0, ChunkSize, 2 * ChunkSize}},
        ReadPlanCase{"TwoAndAHalfChunks", 5 * ChunkSize / 2, {0, ChunkSize, 2 * ChunkSize}},
        ReadPlanCase{"ThreeAndAHalfChunks",
                     7 * ChunkSize / 2,
                     {0, ChunkSize, 2 * ChunkSize, 3 * ChunkSize, 7 * ChunkSize / 2}}),
    [](const ::testing::TestParamInfo<ReadPlanCase>& info) { return info.param.name; });

TEST_F(ScanTest, ReportsEachMatchBetweenTheReads)
{
    std::string bytes = filler(600);
    for (const std::int64_t at : {0, 200, 450})
        bytes.replace(static_cast<std::size_t>(at), Marker.size(), Marker);
    const fs::path path = write("mailbox", bytes);
    RecordingProgress progress;

    EXPECT_EQ(aCountItems(path.string(), Marker, progress), 3);

    const std::vector<ProgressCall> expected{started(600), reading(0),   found(1),  found(2),
                                             found(3),     reading(600), ended(600)};
    EXPECT_EQ(progress.calls(), expected);
    EXPECT_EQ(ItemOffsets, (std::vector<std::int64_t>{0, 0, 200, 450, 600}));
}

TEST_F(ScanTest, EmptyFileHasNoMessages)
{
    const fs::path path = write("empty", "");
    RecordingProgress progress;

    EXPECT_EQ(aCountItems(path.string(), Marker, progress), 0);

    // The leading 0 and the file size, which is 0 here as well.
    EXPECT_EQ(ItemOffsets, (std::vector<std::int64_t>{0, 0}));
    // Only the first and last calls are fixed; what is reported between them for an empty file is
    // left open.
    ASSERT_FALSE(progress.calls().empty());
    EXPECT_EQ(progress.calls().front(), started(0));
    EXPECT_EQ(progress.calls().back(), ended(0));
}

TEST_F(ScanTest, SecondScanStartsFromAnEmptyTable)
{
    const fs::path first = write("first", Marker + Marker + Marker);
    const fs::path second = write("second", "xx" + Marker);

    EXPECT_EQ(aCountItems(first.string(), Marker), 3);
    EXPECT_EQ(aCountItems(second.string(), Marker), 1);

    // The marker starts at 2 and the file ends at 2 + 12 = 14; entries left from the first scan
    // would make the table longer.
    EXPECT_EQ(ItemOffsets, (std::vector<std::int64_t>{0, 2, 14}));
}

TEST_F(ScanTest, MissingFileIsAnErrorNamingItAndEmptiesTheTable)
{
    // Fills the table first, so that finding it empty afterwards shows the failed scan cleared it.
    const fs::path good = write("good", Marker);
    ASSERT_EQ(aCountItems(good.string(), Marker), 1);
    const std::string missing = (dir_ / "no such mailbox").string();
    const int descriptors = open_descriptor_count();

    try {
        aCountItems(missing, Marker);
        FAIL() << "a missing file was scanned";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), missing);
        EXPECT_STREQ(error.what(),
                     ("cannot open \"" + missing + "\": No such file or directory").c_str());
    }
    EXPECT_TRUE(ItemOffsets.empty());
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ScanTest, DirectoryIsAnErrorNamingItAndEmptiesTheTable)
{
    const fs::path good = write("good", Marker);
    ASSERT_EQ(aCountItems(good.string(), Marker), 1);
    // POSIX systems let a directory be opened for reading and refuse the read itself, so the error
    // can arise with a descriptor already open. The count shows whether it was closed.
    const int descriptors = open_descriptor_count();

    try {
        aCountItems(dir_.path().string(), Marker);
        FAIL() << "a directory was scanned";
    } catch (const FileError& error) {
        EXPECT_EQ(error.path(), dir_.path().string());
        EXPECT_EQ(error.reason(), "Is a directory");
    }
    EXPECT_TRUE(ItemOffsets.empty());
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ScanTest, MarkerMustHaveOneToFiftyCharacters)
{
    const fs::path path = write("mailbox", std::string(60, 'a'));

    EXPECT_THROW(aCountItems(path.string(), ""), std::invalid_argument);
    EXPECT_THROW(aCountItems(path.string(), std::string(51, 'a')), std::invalid_argument);
    // Sixty equal bytes hold a run of fifty at offsets 0 to 10, hence 11 overlapping matches.
    EXPECT_EQ(aCountItems(path.string(), std::string(50, 'a')), 11);
}

// Bytes cut off the file while it is scanned are not searched; the table
// still ends at the size the scan measured when it opened the file.
TEST_F(ScanTest, FileShortenedDuringTheScanEndsAtTheMeasuredSize)
{
    const std::int64_t size = 5 * ChunkSize / 2;
    std::string bytes = filler(size);
    bytes.replace(100, Marker.size(), Marker);
    bytes.replace(2 * ChunkSize + 100, Marker.size(), Marker);
    const fs::path path = write("mailbox", bytes);

    class Shortening : public RecordingProgress {
    public:
        explicit Shortening(fs::path path) : path_(std::move(path)) {}

    protected:
        // Recording comes first, so values() already includes this call: its size is 2 when the
        // read at ChunkSize is announced. Cutting the file to ChunkSize + 50 then removes the
        // marker at 2 * ChunkSize + 100 before it is read, and only the one at 100 counts.
        void record(const ProgressCall& call) override
        {
            RecordingProgress::record(call);
            // Once the first read is done, so before the second one.
            if (call.kind == ProgressCall::Kind::reading && values().size() == 2 && !shortened_) {
                fs::resize_file(path_, ChunkSize + 50);
                shortened_ = true;
            }
        }

    private:
        fs::path path_;
        bool shortened_ = false;
    } progress(path);

    EXPECT_EQ(aCountItems(path.string(), Marker, progress), 1);

    EXPECT_EQ(ItemOffsets, table_of({100}, size));
    EXPECT_EQ(progress.values().back(), size);
}

// A hook that throws at its n-th call of one kind.
class ThrowingProgress : public RecordingProgress {
public:
    ThrowingProgress(ProgressCall::Kind kind, int occurrence) : kind_(kind), occurrence_(occurrence)
    {
    }

protected:
    // Records before throwing, so the call that stops the scan is still in the lists the test
    // compares. The counter advances only for the chosen kind, and the equality lets later calls
    // through.
    void record(const ProgressCall& call) override
    {
        RecordingProgress::record(call);
        if (call.kind == kind_ && ++seen_ == occurrence_)
            throw std::runtime_error("stopped by the progress hook");
    }

private:
    ProgressCall::Kind kind_;
    int occurrence_;
    int seen_ = 0;
};

struct HookErrorCase {
    std::string name;
    ProgressCall::Kind kind;
    int occurrence;
    // Includes the match whose own hook threw: the offset must be in the table before the hook is
    // told.
    std::vector<std::int64_t> starts;
    // Positions from the reading and ended calls; the started and found calls add nothing here.
    std::vector<std::int64_t> values;
};

void PrintTo(const HookErrorCase& stop, std::ostream* out)
{
    *out << stop.name;
}

constexpr std::int64_t HookFileSize = 5 * ChunkSize / 2;

class ScanHookError : public ScanTest, public ::testing::WithParamInterface<HookErrorCase> {};

// Markers at 100 and 200 in the first read and at ChunkSize + 100 in the
// second.
TEST_P(ScanHookError, PassesThroughTheClosingSteps)
{
    const HookErrorCase& stop = GetParam();
    std::string bytes = filler(HookFileSize);
    for (const std::int64_t at : {std::int64_t{100}, std::int64_t{200}, ChunkSize + 100})
        bytes.replace(static_cast<std::size_t>(at), Marker.size(), Marker);
    const fs::path path = write("mailbox", bytes);
    ThrowingProgress progress(stop.kind, stop.occurrence);
    const int descriptors = open_descriptor_count();

    try {
        aCountItems(path.string(), Marker, progress);
        FAIL() << "the hook's error did not reach the caller";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "stopped by the progress hook");
    }

    // Even a stopped scan closes its table with the file size: thrown at the first match, it holds
    // 0, 100 and HookFileSize.
    EXPECT_EQ(ItemOffsets, table_of(stop.starts, HookFileSize));
    EXPECT_EQ(progress.values(), stop.values);
    // The closing report must still come after the throw, and the descriptor must be released,
    // before the error reaches the caller.
    EXPECT_EQ(progress.calls().back(), ended(HookFileSize));
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

constexpr auto Reading = ProgressCall::Kind::reading;
constexpr auto Found = ProgressCall::Kind::found;

INSTANTIATE_TEST_SUITE_P(
    Hooks, ScanHookError,
    ::testing::Values(
        HookErrorCase{"WhenTheScanStarts", ProgressCall::Kind::started, 1, {}, {HookFileSize}},
        HookErrorCase{"BeforeTheFirstRead", Reading, 1, {}, {0, HookFileSize}},
        HookErrorCase{"AtTheFirstMatch", Found, 1, {100}, {0, HookFileSize}},
        HookErrorCase{"AtTheSecondMatch", Found, 2, {100, 200}, {0, HookFileSize}},
        HookErrorCase{"BeforeTheSecondRead", Reading, 2, {100, 200}, {0, ChunkSize, HookFileSize}},
        HookErrorCase{"AtAMatchInTheSecondRead",
                      Found,
                      3,
                      {100, 200, ChunkSize + 100},
                      {0, ChunkSize, HookFileSize}}),
    [](const ::testing::TestParamInfo<HookErrorCase>& info) { return info.param.name; });

} // namespace
} // namespace sifterly::test
