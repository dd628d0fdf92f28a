/*
 * Walks the given paths and hands out one mailbox at a time, together with the folder names that
 * belong to it. next drives the walk over levels_, a stack of open directories: given starts a
 * path, open_level pushes a directory with its sorted names, and entry and folder_entry deal with
 * one name of the top level. The walk goes depth first and does no more than the next mailbox
 * needs. Links, empty files, loops and files that are no mailbox are noted in facts_ and passed
 * over, while a path that cannot be opened or read throws FileError.
 */
#include "collection/collection.h"

#include "decode/archive_reader.h"
#include "decode/stream_reader.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "files/paths.h"
#include "files/system_calls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace sifterly {

namespace {

// How many paths of each kind a note names.
constexpr std::size_t named_most = 10;

// The files of an Apple Mail bundle that are no mailbox of their own.
constexpr std::array bundle_files{"mbox", "Info.plist", "table_of_contents"};

std::string without_trailing_delimiters(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Only `name` is folded, so `suffix` must be in lower case. The name must be longer than the
// suffix: a file called just ".mbox" keeps its name instead of ending up with none.
bool ends_with_folded(std::string_view name, std::string_view suffix)
{
    return name.size() > suffix.size()
        && std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// A mailbox file's name without the extensions that say how it is stored:
// "2019.mbox.gz" and "2019.tar.zst" give "2019", "Inbox" stays.
std::string stem_of(std::string name)
{
    constexpr std::array extensions{".gz",   ".bz2", ".xz",  ".zst", ".zstd", ".tgz",  ".tbz",
                                    ".tbz2", ".txz", ".tar", ".zip", ".7z",   ".mbox", ".mbx"};
    // Goes through the list again after a pass that cut something, as extensions may stand in any
    // order: "a.gz.mbox" loses ".mbox" in the first pass and ".gz" in the second.
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view extension : extensions)
            if (ends_with_folded(name, extension)) {
                name.resize(name.size() - extension.size());
                cut = true;
            }
    }
    return name;
}

// The path must exist to be resolved. On failure errno is left as realpath set it, and callers put
// it into their FileError.
std::optional<std::string> real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

// The name of a path as given, for its folder: "Mail/" gives "Mail", "."
// the name of the folder it is.
std::string name_of_given(const std::string& path)
{
    std::string name = file_name_part(without_trailing_delimiters(path));
    if (name.empty() || name == "." || name == "..")
        if (const std::optional<std::string> real = real_path(path))
            name = file_name_part(*real);
    return name;
}

// Both paths must be resolved already, as only their text is compared. The added slash keeps
// "/a/bc" from counting as inside "/a/b"; the root has its slash already.
bool is_within(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder == "/" ? folder : folder + "/");
}

bool is_regular_file(int at, const char* name)
{
    struct stat info {};
    return ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string CollectedMailbox::folder_path() const
{
    std::string path;
    for (const std::string& part : folder)
        path.append(path.empty() ? "" : "/").append(part);
    return path;
}

// Counts each path but keeps the names of the first ten only: after 12 calls, count is 12 and
// named holds 10.
void PassedPaths::add(const std::string& path)
{
    ++count;
    if (named.size() < named_most)
        named.push_back(path);
}

// stat follows links, so a link to a folder counts as one; a path that cannot be looked up does
// not.
bool is_collection_folder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !is_mailbox_bundle(path)
        && !is_maildir(path);
}

Collection::Collection(Given given) : given_(std::move(given))
{
    const std::optional<std::string> target = real_path(given_.target);
    // A target not made yet has no real path, so the directory it would stand in is judged
    // instead: a new "/mail/out" is refused when "/mail" is given, because "/mail" is within
    // itself.
    const std::optional<std::string> beside
        = target ? target : real_path(directory_part(without_trailing_delimiters(given_.target)));
    for (const std::string& path : given_.paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            throw FileError("cannot open", path, errno);
        if (!S_ISDIR(info.st_mode) || is_mailbox_bundle(path))
            continue;
        const std::optional<std::string> root = real_path(path);
        if (!root)
            throw FileError("cannot open", path, errno);
        // A target inside the folder would be walked into as it is written.
        if (beside && (target ? is_within(*target, *root) : is_within(*beside, *root)))
            throw FileError("cannot use target directory", given_.target,
                            "it is inside \"" + path + "\", whose mailboxes are split");
        roots_.push_back(*root);
    }
}

Collection::~Collection() = default;

// `path` must exist by the time of this call, as one that cannot be resolved throws. roots_ holds
// resolved paths, so a way in through a link is found too.
void Collection::check_outside(const std::string& path) const
{
    const std::optional<std::string> real = real_path(path);
    if (!real)
        throw FileError("cannot open", path, errno);
    for (std::size_t k = 0; k < roots_.size(); ++k)
        if (is_within(*real, roots_[k]))
            throw FileError("cannot write into", path,
                            "it is inside \"" + roots_[k] + "\", whose mailboxes are split");
}

std::optional<CollectedMailbox> Collection::next()
{
    // Loops because many names give no mailbox. A given path is begun only when the levels of the
    // one before it are used up.
    for (;;) {
        if (levels_.empty()) {
            if (next_given_ == given_.paths.size())
                return std::nullopt;
            if (std::optional<CollectedMailbox> found = given(next_given_++))
                return found;
            continue;
        }
        Level& top = levels_.back();
        if (top.next == top.names.size()) {
            levels_.pop_back();
            continue;
        }
        // The index moves on before entry runs, so that the walk resumes at the following name
        // once the levels pushed above this one are done. entry may push onto levels_, so `top` is
        // fetched anew in each round.
        const std::string name = top.names[top.next++];
        if (std::optional<CollectedMailbox> found = entry(top, name))
            return found;
    }
}

std::optional<CollectedMailbox> Collection::given(std::size_t index)
{
    const std::string& path = given_.paths[index];
    const bool bundle = is_mailbox_bundle(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw FileError("cannot open", path, errno);
    std::vector<std::string> folder;
    // When mirrored, the folder starts empty and a walked "Mail" gives "Inbox"; otherwise the
    // given path's own name comes first, as in "Mail/Inbox".
    if (!given_.mirrored) {
        const std::string name = name_of_given(path);
        // Only what is read as a mailbox loses its extensions: a walked folder "2019.tar" goes to
        // folder_part whole, a file of that name as "2019".
        const bool walked = S_ISDIR(info.st_mode) && !bundle;
        folder.push_back(name_apart(folder_part(walked ? name : stem_of(name), true, given_.names),
                                    given_used_));
    }
    if (S_ISDIR(info.st_mode) && !bundle) {
        UniqueFd fd = open_directory(path);
        if (!fd)
            throw FileError("cannot open", path, errno);
        open_level(std::move(fd), without_trailing_delimiters(path), std::move(folder), false);
        return std::nullopt;
    }
    Mailbox mailbox(path, Mailbox::Accepts::streams_too);
    mailbox.decode_as(given_.decoding);
    // The bundle's own mailbox is returned now, and the level pushed here lets later calls find
    // what else lies inside. `folder` is copied, as the return below still needs it.
    if (bundle) {
        UniqueFd fd = open_directory(path);
        if (!fd)
            throw FileError("cannot open", path, errno);
        open_level(std::move(fd), without_trailing_delimiters(path), folder, true);
    }
    return CollectedMailbox{std::move(mailbox), std::move(folder)};
}

void Collection::open_level(UniqueFd fd, std::string path, std::vector<std::string> folder,
                            bool bundle)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw FileError("cannot read directory", path, errno);
    // The device and inode identify the directory whatever path led to it; folder_entry compares
    // them to find loops.
    Level level{.fd = std::move(fd),
                .path = std::move(path),
                .folder = std::move(folder),
                .bundle = bundle,
                .device = info.st_dev,
                .inode = info.st_ino};
    const int error = list_directory(level.fd.get(), [&](const char* name) {
        const std::string_view entry(name);
        if (entry != "." && entry != "..")
            level.names.emplace_back(entry);
    });
    if (error != 0)
        throw FileError("cannot read directory", level.path, error);
    // Makes the order, and so the names that name_apart is asked for, independent of how the file
    // system lists them. It also puts "Inbox" before "Inbox.sbd", so the mailbox's folder name is
    // known when its subfolders are reached.
    std::sort(level.names.begin(), level.names.end());
    levels_.push_back(std::move(level));
}

std::vector<std::string> Collection::inside(const Level& level, const std::string& part) const
{
    std::vector<std::string> folder = level.folder;
    folder.push_back(part);
    return folder;
}

std::optional<CollectedMailbox> Collection::entry(Level& level, const std::string& name)
{
    // Looked up by descriptor below; this path serves for opening the mailbox and for messages and
    // notes.
    const std::string path = with_trailing_delimiter(level.path) + name;
    // A bundle's "mbox" was already handed out as the bundle's own mailbox, so taking it here
    // would give its messages twice. Outside a bundle these names are ordinary.
    if (level.bundle
        && std::find(bundle_files.begin(), bundle_files.end(), name) != bundle_files.end())
        return std::nullopt;
    struct stat info {};
    if (::fstatat(level.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError("cannot read", path, errno);
    if (S_ISLNK(info.st_mode)) {
        facts_.links.add(path);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode))
        return folder_entry(level, name, path);
    if (!S_ISREG(info.st_mode)) {
        facts_.others.add(path);
        return std::nullopt;
    }
    if (info.st_size == 0) {
        facts_.empty.add(path);
        return std::nullopt;
    }
    std::string unread;
    // Without a mailbox, `unread` tells two cases apart: a reason means the data could not be
    // decoded, an empty text that it is some other kind of file.
    std::optional<Mailbox> mailbox = mailbox_in_file(path, given_.decoding, given_.told, unread);
    if (!mailbox) {
        if (!unread.empty())
            facts_.unread.emplace_back(path, unread);
        else
            facts_.others.add(path);
        return std::nullopt;
    }
    // level.used is shared by the files and folders of this level, since different names can have
    // one stem: "a.mbox" and "a.mbox.gz" both give "a".
    const std::string part = name_apart(folder_part(stem_of(name), true, given_.names), level.used);
    // Thunderbird keeps the folders inside mailbox NAME in NAME.sbd; an
    // archive's own folders might meet them, so it keeps its folder alone.
    if (!mailbox->archive())
        level.mailbox_folders.emplace(name, part);
    return CollectedMailbox{std::move(*mailbox), inside(level, part)};
}

// The order of the checks matters: loops and the target are ruled out before anything inside is
// looked at, and a Maildir or a bundle is recognised before the folder would be walked as a plain
// one.
std::optional<CollectedMailbox> Collection::folder_entry(Level& level, const std::string& name,
                                                         const std::string& path)
{
    // O_NOFOLLOW makes the open fail if a link has taken the name's place since entry looked at
    // it.
    UniqueFd fd(retry_on_eintr([&] {
        return ::openat(level.fd.get(), name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!fd)
        throw FileError("cannot read directory", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throw FileError("cannot read directory", path, errno);
    // levels_ holds just the folders above this one, so a match means that the walk would go round
    // in a circle.
    if (std::any_of(levels_.begin(), levels_.end(), [&](const Level& open) {
            return open.device == info.st_dev && open.inode == info.st_ino;
        })) {
        facts_.loops.add(path);
        return std::nullopt;
    }
    // The files being written are not walked.
    struct stat target {};
    // Compared by device and inode, so the spelling of the target does not matter. A target that
    // does not exist yet matches nothing.
    if (::stat(given_.target.c_str(), &target) == 0 && target.st_dev == info.st_dev
        && target.st_ino == info.st_ino)
        return std::nullopt;
    if (is_maildir_at(fd.get())) {
        facts_.maildirs.add(path);
        return std::nullopt;
    }
    if (is_regular_file(fd.get(), "mbox")) {
        Mailbox mailbox(path);
        mailbox.decode_as(given_.decoding);
        // Worked out before open_level, because `level` is itself an element of levels_ and must
        // not be used once another is pushed.
        const std::vector<std::string> folder
            = inside(level, name_apart(folder_part(stem_of(name), true, given_.names), level.used));
        open_level(std::move(fd), path, folder, true);
        return CollectedMailbox{std::move(mailbox), folder};
    }
    std::string part;
    if (ends_with_folded(name, ".sbd")) {
        const std::string mailbox = name.substr(0, name.size() - 4);
        // Looked up by the mailbox's full file name: for "2019.mbox.sbd" the key is "2019.mbox",
        // whose folder may be "2019", and the subfolders then go below that. Without such a
        // mailbox the folder gets a name of its own.
        const auto found = level.mailbox_folders.find(mailbox);
        part = found != level.mailbox_folders.end()
            ? found->second
            : name_apart(folder_part(mailbox, true, given_.names), level.used);
    } else {
        part = name_apart(folder_part(name, true, given_.names), level.used);
    }
    open_level(std::move(fd), path, inside(level, part), false);
    return std::nullopt;
}

// Returns the mailbox when the file is an archive or its decoded beginning looks like a mailbox or
// an archive. Otherwise returns nothing, with `unread` set only where decoding failed.
std::optional<Mailbox> mailbox_in_file(const std::string& path, const Decoding& decoding,
                                       std::optional<Format> told, std::string& unread)
{
    Mailbox mailbox(path);
    mailbox.decode_as(decoding);
    if (mailbox.archive())
        return mailbox;
    StreamReader reader(mailbox);
    // Peeking consumes nothing, so both questions are asked of the same first bytes.
    if (is_mailbox([&](std::size_t n) { return reader.peek(n); }, told)
        || archive_of(reader.peek(ArchiveHeadLength)))
        return mailbox;
    // Data that cannot be decoded is told, not taken for other bytes: read
    // past what was looked at, where a failure shows.
    try {
        // The extra byte makes the loop read beyond KindHeadLength; it stops earlier where the
        // data ends. `n` starts at 1 only to enter the loop.
        std::string head(KindHeadLength + 1, '\0');
        for (std::size_t got = 0, n = 1; n > 0 && got < head.size(); got += n)
            n = reader.read(head.data() + got, head.size() - got);
    } catch (const NotDecompressedHere& error) {
        // Only this failure becomes a reason; other exceptions go on to the caller.
        unread = error.reason();
    }
    return std::nullopt;
}

} // namespace sifterly
