#include "core_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace sifterly {
namespace {

using test::TempDir;

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    test::write_file(path, bytes);
}

const std::string mail = "From a@b Mon Jan  1 00:00:00 2024\nSubject: x\n\nhi\n";

// Every mailbox the walk gives, in its order: its path from the root and
// its folder of the target.
std::vector<std::pair<std::string, std::string>>
walked(const TempDir& dir, std::vector<std::string> paths, bool mirrored = true)
{
    Collection collection(
        {.paths = std::move(paths), .mirrored = mirrored, .target = (dir / "target").string()});
    std::vector<std::pair<std::string, std::string>> found;
    const std::string root = dir.path().string() + "/";
    while (std::optional<CollectedMailbox> next = collection.next()) {
        std::string name = next->mailbox.name();
        if (name.starts_with(root))
            name = name.substr(root.size());
        found.emplace_back(name, next->folder_path());
    }
    return found;
}

// Names that would meet in one folder of the target (in another case, after
// their extensions, as a message file's or the index's name) are kept
// apart; a Thunderbird NAME.sbd joins mailbox NAME's folder, but not an
// archive's, whose own folders could meet the ones inside; the walk goes by
// the names' bytes.
TEST(Collection, KeepsEachMailboxsFolderApartAndInOrder)
{
    TempDir dir;
    const std::filesystem::path root = dir / "Mail";
    for (const char* name : {"a.mbox", "A.mbox.gz", "1-email.eml", "index.csv", "Inbox",
                             "Inbox.sbd/Work", "Inbox.sbd/labels", "Orphan.sbd/x", "Old"})
        write_file(root / name, mail);
    // "Old" is an archive of one mailbox; its .sbd gets a folder of its own.
    std::filesystem::remove(root / "Old");
    write_file(root / "Old.sbd/y", mail);
    const std::string tar_header = [] {
        std::string header(512, '\0');
        header.replace(0, 3, "box");
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        return header;
    }();
    write_file(root / "Old", tar_header);

    const std::vector<std::pair<std::string, std::string>> expected{
        {"Mail/1-email.eml", "1-email.eml~2"},
        {"Mail/A.mbox.gz", "A"},
        {"Mail/Inbox", "Inbox"},
        {"Mail/Inbox.sbd/Work", "Inbox/Work"},
        {"Mail/Inbox.sbd/labels", "Inbox/labels~2"},
        {"Mail/Old", "Old"},
        {"Mail/Old.sbd/y", "Old~2/y"},
        {"Mail/Orphan.sbd/x", "Orphan/x"},
        {"Mail/a.mbox", "a~2"},
        {"Mail/index.csv", "index.csv~2"},
    };
    EXPECT_EQ(walked(dir, {root.string()}), expected);
}

// Given with -t: each path has a folder named after it, apart from the
// others'; a folder's mailboxes go inside its own.
TEST(Collection, NamesAFolderAfterEachPathGiven)
{
    TempDir dir;
    write_file(dir / "one/Inbox", mail);
    write_file(dir / "two/Inbox", mail);
    write_file(dir / "box.mbox", mail);
    write_file(dir / "Box.mbx.xz", mail);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"one/Inbox", "one/Inbox"},
        {"box.mbox", "box"},
        {"Box.mbx.xz", "Box~2"},
        {"two/Inbox", "two/Inbox"},
    };
    EXPECT_EQ(walked(dir,
                     {(dir / "one/").string(), (dir / "box.mbox").string(),
                      (dir / "Box.mbx.xz").string(), (dir / "two").string()},
                     false),
              expected);
}

// What the walk passes over is named by kind, and never opened: a FIFO
// among the files would otherwise wait for a writer.
TEST(Collection, NamesWhatItPassesOver)
{
    TempDir dir;
    const std::filesystem::path root = dir / "Mail";
    write_file(root / "Inbox", mail);
    write_file(root / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n");
    write_file(root / "Unsent Messages", "");
    write_file(root / "Maildir/cur/1", "From: a@b\n\nhi\n");
    std::filesystem::create_directories(root / "Maildir/new");
    std::filesystem::create_directories(root / "Maildir/tmp");
    std::filesystem::create_symlink("..", root / "up");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    Collection collection({.paths = {root.string()}, .target = (dir / "target").string()});
    int mailboxes = 0;
    while (collection.next())
        ++mailboxes;
    EXPECT_EQ(mailboxes, 1);
    const CollectionFacts& facts = collection.facts();
    EXPECT_EQ(facts.others.named,
              (std::vector<std::string>{(root / "Inbox.msf").string(), (root / "fifo").string()}));
    EXPECT_EQ(facts.empty.named, std::vector<std::string>{(root / "Unsent Messages").string()});
    EXPECT_EQ(facts.maildirs.named, std::vector<std::string>{(root / "Maildir").string()});
    EXPECT_EQ(facts.links.named, std::vector<std::string>{(root / "up").string()});
}

// A target in the folder walked would be walked into as it is written.
TEST(Collection, RefusesATargetInsideTheFolder)
{
    TempDir dir;
    write_file(dir / "Mail/Inbox", mail);
    for (const std::string target : {"Mail", "Mail/out", "Mail/Inbox.sbd/new"}) {
        if (target.ends_with("new"))
            std::filesystem::create_directories(dir / "Mail/Inbox.sbd");
        EXPECT_THROW(
            Collection({.paths = {(dir / "Mail").string()}, .target = (dir / target).string()}),
            FileError)
            << target;
    }
    EXPECT_NO_THROW(Collection(
        {.paths = {(dir / "Mail").string()}, .target = (dir / "Mail.extracted").string()}));
}

} // namespace
} // namespace sifterly
