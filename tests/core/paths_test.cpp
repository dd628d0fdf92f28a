/*
 * Checks how a path splits into a directory and a file name, and which target is proposed from it.
 * A table drives one parameterised test: each row holds a path with the three results expected of
 * it. A separate test checks how a final delimiter is added. All of it works on text alone, so no
 * file is created or read.
 */
#include "files/paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sifterly {
namespace {

struct PathCase {
    std::string name;
    std::string path;
    std::string directory;
    std::string file_name;
    std::string proposed;
};

// GoogleTest finds this by the argument's namespace and uses it to show a failing row; without it
// the struct would be printed as raw bytes.
void PrintTo(const PathCase& path, std::ostream* out)
{
    *out << path.name << " \"" << path.path << "\"";
}

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, SplitThePathAndProposeATargetBesideIt)
{
    const PathCase& path = GetParam();

    EXPECT_EQ(directory_part(path.path), path.directory);
    EXPECT_EQ(file_name_part(path.path), path.file_name);
    EXPECT_EQ(proposed_target(path.path), path.proposed);
}

// A single delimiter before the file name is dropped except at the root, while a doubled one
// stays: "/a//Inbox" gives "/a//". A path that ends in a delimiter has no file name, so its target
// extends the directory: "/Volumes/Data/" gives "/Volumes/Data.extracted/". Row names become test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathRules,
    ::testing::Values(
        PathCase{"Deep", "/Volumes/Data/Mail/Inbox", "/Volumes/Data/Mail", "Inbox",
                 "/Volumes/Data/Mail/Inbox.extracted/"},
        PathCase{"WithExtension", "/Volumes/Data/Mail/Inbox.mbx", "/Volumes/Data/Mail", "Inbox.mbx",
                 "/Volumes/Data/Mail/Inbox.mbx.extracted/"},
        PathCase{"UnderTheRoot", "/Inbox", "/", "Inbox", "/Inbox.extracted/"},
        PathCase{"WithoutDelimiter", "Inbox", "", "Inbox", "/Inbox.extracted/"},
        PathCase{"Relative", "Mail/Inbox", "Mail", "Inbox", "Mail/Inbox.extracted/"},
        PathCase{"DoubledDelimiter", "/a//Inbox", "/a//", "Inbox", "/a//Inbox.extracted/"},
        PathCase{"DoubledDelimiterAtTheRoot", "//Inbox", "//", "Inbox", "//Inbox.extracted/"},
        PathCase{"Empty", "", "", "", "/.extracted/"},
        PathCase{"Root", "/", "/", "", "/.extracted/"},
        PathCase{"EndsInDelimiter", "/Volumes/Data/", "/Volumes/Data", "",
                 "/Volumes/Data.extracted/"},
        PathCase{"BundleEndsInDelimiter", "Mail/Work.mbox/", "Mail/Work.mbox", "",
                 "Mail/Work.mbox.extracted/"},
        PathCase{"NonAscii", "/Donn\u00e9es/Bo\u00eete.mbx", "/Donn\u00e9es", "Bo\u00eete.mbx",
                 "/Donn\u00e9es/Bo\u00eete.mbx.extracted/"},
        PathCase{"BlanksInNames", "/My Mail/In box ", "/My Mail", "In box ",
                 "/My Mail/In box .extracted/"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(TrailingDelimiter, AppendsOneWhereTheTextLacksIt)
{
    EXPECT_EQ(with_trailing_delimiter(""), "/");
    EXPECT_EQ(with_trailing_delimiter("/"), "/");
    EXPECT_EQ(with_trailing_delimiter("/Volumes/Backup/Out"), "/Volumes/Backup/Out/");
    EXPECT_EQ(with_trailing_delimiter("/Volumes/Backup/Out/"), "/Volumes/Backup/Out/");
    EXPECT_EQ(with_trailing_delimiter("a//"), "a//");
    EXPECT_EQ(with_trailing_delimiter("/Donn\u00e9es"), "/Donn\u00e9es/");
}

} // namespace
} // namespace sifterly
