/*
 * Checks that ExtractEML copies the half-open byte range [start, end) of a source into a target,
 * and what it leaves behind when it fails. One fixture supplies a temporary directory and a helper
 * that catches and checks the expected error; a derived one also picks the file system the target
 * lies on. The parameterised tests choose that place in SetUp, before a target path is asked for,
 * and run once for each place. The mailbox itself stays in the first temporary directory, so the
 * place alone decides whether a copy crosses file systems.
 */
#include "core_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace sifterly::test {
namespace {

namespace fs = std::filesystem;

const std::string Marker(ItemMarker);

// Where the targets go: beside the mailbox, where the kernel copies the
// bytes itself, or on another file system, where the copy goes through a
// buffer in this process.
enum class Place {
    SameFileSystem,
    OtherFileSystem
};

// Also becomes part of the test names, where gtest takes letters, digits and underscores but no
// blanks.
std::string place_name(Place place)
{
    return place == Place::SameFileSystem ? "SameFileSystem" : "OtherFileSystem";
}

void PrintTo(Place place, std::ostream* out)
{
    *out << place_name(place);
}

// A writable directory on a file system other than the temporary directory's.
std::optional<fs::path> other_file_system()
{
    const fs::path candidate = "/dev/shm";
    struct stat temp {};
    struct stat other {};
    // The order matters: other is looked at once both stat calls have succeeded. Differing st_dev
    // values are what make two directories lie on different file systems, so a temporary directory
    // on the same device as the candidate gives no place.
    if (::stat(fs::temp_directory_path().c_str(), &temp) != 0
        || ::stat(candidate.c_str(), &other) != 0 || !S_ISDIR(other.st_mode)
        || other.st_dev == temp.st_dev || ::access(candidate.c_str(), W_OK) != 0)
        return std::nullopt;
    return candidate;
}

class ExtractTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, std::string_view bytes)
    {
        const fs::path path = dir_ / name;
        write_file(path, bytes);
        return path;
    }

    // Runs ExtractEML, expecting it to fail with an error that names `named`
    // and to leave no descriptor open; returns that error.
    std::optional<FileError> extract_error(const fs::path& source, const fs::path& target,
                                           std::string& text, std::int64_t start, std::int64_t end,
                                           const fs::path& named)
    {
        // Taken before the call; the second count runs in the handler, after the stack of
        // ExtractEML has unwound, so a descriptor it left open shows as a difference.
        const int descriptors = open_descriptor_count();
        try {
            ExtractEML(source.string(), target.string(), text, start, end);
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), named.string());
            EXPECT_EQ(open_descriptor_count(), descriptors);
            return error;
        }
        // ADD_FAILURE records the failure and goes on, which a function that returns a value
        // needs, since the ASSERT macros return nothing. The empty result then stops a caller at
        // its ASSERT_TRUE(error) before it reads the error.
        ADD_FAILURE() << "extracting " << start << ".." << end << " of " << source << " into "
                      << target << " did not fail";
        return std::nullopt;
    }

    // gtest builds a new fixture for each test, so no test sees another's files.
    TempDir dir_;
};

// Targets in the directory of the test's Place; the test is skipped where
// that place does not exist.
class PlacedExtractTest : public ExtractTest {
protected:
    // On false targets_ stays empty and target() would give a path relative to the working
    // directory, so the caller has to skip the test.
    bool use_place(Place place)
    {
        if (place == Place::SameFileSystem) {
            targets_ = dir_.path();
            return true;
        }
        const auto other = other_file_system();
        if (!other)
            return false;
        // Kept as a member because targets_ points into it until the test ends; it is made just
        // for the tests that need the second file system.
        other_dir_ = std::make_unique<TempDir>(*other);
        targets_ = other_dir_->path();
        return true;
    }

    fs::path target(const std::string& name) const { return targets_ / name; }

private:
    std::unique_ptr<TempDir> other_dir_;
    fs::path targets_;
};

constexpr const char* NoOtherFileSystem = "no writable file system apart from the temporary one";

// A half-open range. The name ends a test's name, so it must be unique among the cases and free of
// blanks.
struct CopyCase {
    std::string name;
    std::int64_t start;
    std::int64_t end;
};

void PrintTo(const CopyCase& range, std::ostream* out)
{
    *out << range.name << " [" << range.start << ", " << range.end << ")";
}

// Two whole chunks and a rest, long enough for the longest range that starts past 0: 3 + 2 *
// ChunkSize + 5 ends 992 bytes before the end.
const std::int64_t SourceSize = 2 * ChunkSize + 1000;

class ExtractRange : public PlacedExtractTest,
                     public ::testing::WithParamInterface<std::tuple<Place, CopyCase>> {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test's body from running. std::get by type works because the
        // tuple holds each type once.
        if (!use_place(std::get<Place>(GetParam())))
            GTEST_SKIP() << NoOtherFileSystem;
    }
};

TEST_P(ExtractRange, CopiesExactlyTheRange)
{
    const CopyCase& range = std::get<CopyCase>(GetParam());
    const std::string bytes = patterned(SourceSize);
    const fs::path source = write("mailbox", bytes);
    // The local variable hides the member function of the same name, already in its own
    // initializer, hence this->.
    const fs::path target = this->target("1-email.eml");
    // Not empty at the start, so the last check shows that a successful copy clears it.
    std::string text = "left from before";

    ExtractEML(source.string(), target.string(), text, range.start, range.end);

    // An end before the start counts as an empty range: 100 - 5000 is -4900 and becomes 0.
    const std::int64_t length = std::max<std::int64_t>(range.end - range.start, 0);
    const std::string copied = read_file(target);
    EXPECT_EQ(static_cast<std::int64_t>(copied.size()), length);
    // Compared inside EXPECT_TRUE so that a failure does not print both strings in full. For the
    // empty range at the end of the file, substr may start at the size itself and gives an empty
    // string.
    EXPECT_TRUE(
        copied
        == bytes.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(length)))
        << "the target's bytes differ from the range's";
    EXPECT_EQ(text, "");
}

// Two places times ten ranges give twenty tests. The lengths one below, at and one above ChunkSize
// catch a loop that is off by one, and starting at 7 keeps those ranges off the chunk boundaries.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ExtractRange,
    ::testing::Combine(::testing::Values(Place::SameFileSystem, Place::OtherFileSystem),
                       ::testing::Values(CopyCase{"Empty", 1000, 1000}, CopyCase{"OneByte", 7, 8},
                                         CopyCase{"ChunkSizeMinusOne", 7, 7 + ChunkSize - 1},
                                         CopyCase{"ChunkSize", 7, 7 + ChunkSize},
                                         CopyCase{"ChunkSizePlusOne", 7, 7 + ChunkSize + 1},
                                         CopyCase{"TwoChunksAndARemainder", 3,
                                                  3 + 2 * ChunkSize + 5},
                                         CopyCase{"WholeFile", 0, SourceSize},
                                         CopyCase{"LastByte", SourceSize - 1, SourceSize},
                                         CopyCase{"EmptyAtTheEndOfTheFile", SourceSize, SourceSize},
                                         CopyCase{"EndBeforeStart", 5000, 100})),
    [](const ::testing::TestParamInfo<ExtractRange::ParamType>& info) {
        return place_name(std::get<Place>(info.param)) + "_" + std::get<CopyCase>(info.param).name;
    });

TEST_F(ExtractTest, CopiesTheMarkerAloneFromAFileThatBeginsWithIt)
{
    const fs::path source = write("mailbox", Marker + "\nSubject: hello\n\nbody\n");
    const fs::path target = dir_ / "1-email.eml";
    std::string text;

    // The marker is 12 bytes long, so the range stops just before the line's newline.
    ExtractEML(source.string(), target.string(), text, 0, 12);

    EXPECT_EQ(read_file(target), Marker);
}

TEST_F(ExtractTest, LongerTargetIsCutToTheRange)
{
    const std::string bytes = patterned(1000);
    const fs::path source = write("mailbox", bytes);
    const fs::path target = write("1-email.eml", patterned(2 * ChunkSize + 3));
    std::string text;

    ExtractEML(source.string(), target.string(), text, 100, 200);
    EXPECT_EQ(read_file(target), bytes.substr(100, 100));

    // An empty range must still cut the target, here from the 100 bytes of the first copy to none.
    ExtractEML(source.string(), target.string(), text, 200, 200);
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(ExtractTest, MissingSourceIsAnErrorAndCreatesNoTarget)
{
    const fs::path source = dir_ / "no such mailbox";
    const fs::path target = dir_ / "1-email.eml";
    std::string text = "kept";

    // Passing source as the last argument demands that the error names the mailbox, not the
    // target.
    const auto error = extract_error(source, target, text, 0, 10, source);

    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "cannot open \"" + source.string() + "\": No such file or directory");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(text, "kept");
}

TEST_F(ExtractTest, MissingSourceLeavesAnExistingTargetAlone)
{
    const fs::path source = dir_ / "no such mailbox";
    const fs::path target = write("1-email.eml", "an earlier message");
    std::string text = "kept";

    // The helper's own checks suffice here. The test fails if the target is opened and truncated
    // before the source is known to open.
    extract_error(source, target, text, 0, 10, source);

    EXPECT_EQ(read_file(target), "an earlier message");
}

TEST_F(ExtractTest, MissingTargetDirectoryIsAnErrorNamingTheTarget)
{
    const fs::path source = write("mailbox", Marker);
    const fs::path target = dir_ / "no such directory" / "1-email.eml";
    std::string text = "kept";

    // The range fits the 12-byte source, so the target is the one thing that can fail.
    const auto error = extract_error(source, target, text, 0, 12, target);

    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()),
              "cannot create \"" + target.string() + "\": No such file or directory");
    EXPECT_FALSE(fs::exists(target.parent_path()));
    EXPECT_EQ(text, "kept");
}

TEST_F(ExtractTest, DirectoryAsTargetIsAnError)
{
    const fs::path source = write("mailbox", Marker);
    const fs::path target = dir_ / "1-email.eml";
    fs::create_directory(target);
    std::string text = "kept";

    const auto error = extract_error(source, target, text, 0, 12, target);

    ASSERT_TRUE(error);
    // Only the reason is checked, not which operation reported it.
    EXPECT_EQ(error->reason(), "Is a directory");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(text, "kept");
}

class ExtractOnPlace : public PlacedExtractTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        if (!use_place(GetParam()))
            GTEST_SKIP() << NoOtherFileSystem;
    }
};

// The mailbox was counted, then cut short inside its second message: that
// message and the third, which now lies wholly past the end, are read
// errors naming the mailbox, and the partial targets are removed.
TEST_P(ExtractOnPlace, SourceShortenedAfterTheCountIsAReadError)
{
    std::string bytes = filler(3 * ChunkSize);
    const std::vector<std::int64_t> starts{0, 1000, 2 * ChunkSize + 1000};
    // Overwrites as many bytes as it inserts, so the later offsets and the total size stay as
    // planned.
    for (const std::int64_t at : starts)
        bytes.replace(static_cast<std::size_t>(at), Marker.size(), Marker);
    const fs::path source = write("mailbox", bytes);
    ASSERT_EQ(aCountItems(source.string(), Marker), 3);
    // The count leaves its offsets in the shared ItemOffsets. They are used from index 1: message
    // k runs from table[k] to table[k + 1], so the third message needs table[4], the end of the
    // file as counted.
    const std::vector<std::int64_t> table = ItemOffsets.to_vector();
    // Cuts at one and a half chunks: the second message, from 1000 to 2 * ChunkSize + 1000, loses
    // its tail, and the third begins past the new end.
    fs::resize_file(source, 3 * ChunkSize / 2);
    std::string text = "kept";

    const fs::path first = target("1-email.eml");
    // The first message ends at 1000, before the cut, and must still copy whole.
    ExtractEML(source.string(), first.string(), text, table[1], table[2]);
    EXPECT_EQ(read_file(first), bytes.substr(0, 1000));

    for (const int k : {2, 3}) {
        SCOPED_TRACE("message " + std::to_string(k));
        const fs::path message = target(std::to_string(k) + "-email.eml");
        // Set again on each pass, since the successful copy above may have changed it.
        text = "kept";
        const auto error = extract_error(source, message, text, table[k], table[k + 1], source);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->operation(), "cannot read");
        EXPECT_FALSE(fs::exists(message));
        EXPECT_EQ(text, "kept");
    }
}

// Offsets are 64-bit all the way: a range beyond 4 GiB of a sparse file is
// read from its own offset, not from that offset taken modulo 2^32.
TEST_P(ExtractOnPlace, CopiesARangePastFourGiBOfASparseFile)
{
    const std::int64_t size = std::int64_t{5} << 30;
    // Taken modulo 2^32 this is 4099, which lies in the hole and reads as zeros, so a truncated
    // offset cannot yield the message. The cast comes before the shift because 4 << 30 overflows a
    // 32-bit int.
    const std::int64_t start = (std::int64_t{4} << 30) + 4099;
    const std::string message = Marker + "\nSubject: far away\n\nstill here\n";
    const fs::path source = dir_ / "sparse-mailbox";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate sets the size without writing data, so the message is all that is stored. The
        // outcome is kept in a variable so that the descriptor is closed before ASSERT_TRUE can
        // leave the test.
        const bool made = ::ftruncate(fd, size) == 0
            && ::pwrite(fd, message.data(), message.size(), start)
                == static_cast<ssize_t>(message.size());
        ::close(fd);
        ASSERT_TRUE(made) << "cannot make a sparse file of 5 GiB";
    }
    const fs::path target = this->target("1-email.eml");
    std::string text;

    ExtractEML(source.string(), target.string(), text, start,
               start + static_cast<std::int64_t>(message.size()));

    EXPECT_EQ(read_file(target), message);
}

INSTANTIATE_TEST_SUITE_P(Places, ExtractOnPlace,
                         ::testing::Values(Place::SameFileSystem, Place::OtherFileSystem),
                         [](const ::testing::TestParamInfo<Place>& info) {
                             return place_name(info.param);
                         });

} // namespace
} // namespace sifterly::test
