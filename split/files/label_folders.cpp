/*
 * Gives a message file a second name in each of its label folders, by hard link or, where links
 * are refused, by copy. add() turns a label into a path that no other label shares, opens that
 * folder through a short list of recently used descriptors, and puts the file there. Whatever
 * replaces an existing entry is first made under a hidden name and then renamed over it, so a
 * reader finds either the old file or the whole new one. remove_label_leftovers clears the hidden
 * names that a killed run never got to rename.
 */
#include "label_folders.h"

#include "file_error.h"
#include "headers/headers.h"
#include "headers/names.h"
#include "message_files.h"
#include "system_calls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly {

namespace {

// Process-wide and read at each put(); atomic, since objects used on different threads share it.
std::atomic<bool> hard_links_wanted{true};

// Device and inode together identify a file. Links are not followed, so a symbolic link to the
// message file counts as something else, which put() then replaces. A failed fstatat gives false.
bool same_file(int directory_a, const std::string& a, int directory_b, const std::string& b)
{
    struct stat one {};
    struct stat other {};
    return ::fstatat(directory_a, a.c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0
        && ::fstatat(directory_b, b.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0
        && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The file system gives no file a second name (FAT, some network shares).
bool links_refused(int error)
{
    return error == EPERM || error == EXDEV || error == EMLINK || error == EOPNOTSUPP
        || error == ENOSYS;
}

} // namespace

void use_hard_links(bool use) noexcept
{
    hard_links_wanted.store(use);
}

LabelFolders::LabelFolders(int directory, std::string shown)
    : directory_(directory),
      shown_(std::move(shown)),
      kept_open_(label_folders_allowed())
{
}

void LabelFolders::add(const std::string& name, const std::vector<std::string>& labels)
{
    for (const std::string& label : labels) {
        const std::vector<std::string> parts = label_folders(label);
        // An empty path would leave folder() with no descriptor to return.
        if (parts.empty())
            continue;
        std::string shown;
        const int into = folder(parts, shown);
        put(into, name, shown + name);
    }
}

std::string LabelFolders::path_of(const std::vector<std::string>& parts)
{
    // Labels that differ only in case or composition ("Work" and "work")
    // would share a folder where case is ignored: the later gets "~2".
    std::string given;
    // `given` is the path as the label spells it and the key of paths_; `path` is the one on disk.
    // With "Work" taken, "work/a" becomes "work~2/a", and a later "work/b" finds "work" in paths_
    // and becomes "work~2/b".
    std::string path;
    for (const std::string& part : parts) {
        given.append(given.empty() ? "" : "/").append(part);
        const auto [at, added] = paths_.try_emplace(given);
        if (added) {
            std::string name = part;
            const std::string parent = path;
            // insert() tests and claims the folded path in one step, so the name the loop ends
            // with is already reserved.
            for (int n = 2; !folded_.insert(folded_name(parent + "/" + name)).second; ++n)
                name = part + "~" + std::to_string(n);
            at->second = path.append(path.empty() ? "" : "/").append(name);
        } else {
            path = at->second;
        }
    }
    return path;
}

// The descriptor returned still belongs to open_ and is valid only until a later call pushes its
// folder out, so it has to be used at once, as add() does.
int LabelFolders::folder(const std::vector<std::string>& parts, std::string& shown)
{
    const std::string path = path_of(parts);
    shown = shown_ + "labels/" + path + "/";
    const auto open = std::ranges::find(open_, path, &OpenFolder::path);
    if (open != open_.end()) {
        // Moves the hit to the front and keeps the others in order: a b c with c hit becomes c a
        // b. The back is thus the one longest unused, which pop_back() gives up.
        std::rotate(open_.begin(), open, open + 1);
        return open_.front().fd.get();
    }
    if (!labels_)
        labels_ = open_subfolder(directory_, "labels", shown_ + "labels");
    // The last used are kept open, within their share of the descriptors,
    // however many labels there are.
    if (open_.size() >= kept_open_)
        open_.pop_back();
    UniqueFd at;
    std::string shown_so_far = shown_ + "labels";
    // For "Work/2024" the first slash is at 4, giving "Work" and from = 5; no further slash is
    // found, so min() gives 9, the part is "2024", and from = 10 ends the loop.
    for (std::size_t from = 0; from < path.size();) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string part = path.substr(from, slash - from);
        shown_so_far.append("/").append(part);
        // The parent has to stay open while its child is opened relative to it; the assignment
        // lets go of it only afterwards.
        at = open_subfolder(at ? at.get() : labels_.get(), part, shown_so_far);
        from = slash + 1;
    }
    // A set, so a folder pushed out of open_ and opened again still counts once in folders().
    used_.insert(path);
    open_.insert(open_.begin(), OpenFolder{path, std::move(at)});
    return open_.front().fd.get();
}

void remove_label_leftovers(int directory, const std::string& shown)
{
    // A run killed between a link and its rename left a hidden name in a
    // label folder; only a regular file is this program's own. One folder
    // open for each level of labels.
    const std::function<void(int, const std::string&)> sweep = [&](int folder,
                                                                   const std::string& path) {
        const int error = list_directory(folder, [&](const char* entry) {
            const std::string_view name(entry);
            if (name == "." || name == "..")
                return;
            struct stat info {};
            if (::fstatat(folder, entry, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            if (S_ISDIR(info.st_mode)) {
                // O_NOFOLLOW keeps the sweep inside labels even if the entry was exchanged for a
                // link since the fstatat.
                const UniqueFd inner(retry_on_eintr([&] {
                    return ::openat(folder, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                }));
                if (!inner)
                    throw FileError("cannot read", path + "/" + entry, errno);
                sweep(inner.get(), path + "/" + entry);
            } else if (temporary_name_of(entry) && S_ISREG(info.st_mode)
                       && ::unlinkat(folder, entry, 0) != 0 && errno != ENOENT) {
                throw FileError("cannot remove", path + "/" + entry, errno);
            }
        });
        if (error != 0)
            throw FileError("cannot read", path, error);
    };
    const UniqueFd labels(retry_on_eintr([&] {
        return ::openat(directory, "labels", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (labels)
        sweep(labels.get(), shown + "labels");
}

void LabelFolders::put(int folder, const std::string& name, const std::string& shown)
{
    if (!hard_links_wanted.load()) {
        copy(folder, name, shown);
        return;
    }
    if (::linkat(directory_, name.c_str(), folder, name.c_str(), 0) == 0)
        return;
    if (links_refused(errno)) {
        copy(folder, name, shown);
        return;
    }
    if (errno != EEXIST)
        throw FileError("cannot create", shown, errno);
    // A split run again: the name may be this file already.
    if (same_file(directory_, name, folder, name))
        return;
    // Something else stands there: a second name of the file replaces it in
    // one step.
    std::string temporary;
    int linked = -1;
    // Only a hidden name already taken is worth another try; a different error ends the loop with
    // errno kept for the throw below.
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        temporary = temporary_name(name);
        linked = ::linkat(directory_, name.c_str(), folder, temporary.c_str(), 0);
        if (linked != 0 && errno != EEXIST)
            break;
    }
    if (linked != 0)
        throw FileError("cannot create", shown, errno);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        throw FileError("cannot create", shown, error);
    }
    // A rename between two names of one file leaves both.
    if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT)
        throw FileError("cannot remove", shown, errno);
}

void LabelFolders::copy(int folder, const std::string& name, const std::string& shown)
{
    UniqueFd from(retry_on_eintr(
        [&] { return ::openat(directory_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!from)
        throw FileError("cannot read", shown_ + name, errno);
    std::string temporary;
    UniqueFd to = create_under_hidden_name(folder, name, temporary);
    if (!to)
        throw FileError("cannot create", shown, errno);
    // Removes the unfinished copy before throwing, so a failure leaves the visible name as it was.
    // The error comes in as an argument because close() and unlinkat may change errno.
    const auto fail = [&](const char* operation, int error) {
        to.close();
        ::unlinkat(folder, temporary.c_str(), 0);
        throw FileError(operation, shown, error);
    };
    constexpr std::size_t block = std::size_t{1} << 16;
    const auto buffer = std::make_unique<char[]>(block);
    // A file of 100000 bytes is read as 65536, then 34464, then 0, which ends the loop.
    for (off_t offset = 0;;) {
        const ssize_t n = pread_fully(from.get(), buffer.get(), block, offset);
        if (n < 0)
            fail("cannot read", errno);
        if (n == 0)
            break;
        if (const int error = write_all(to.get(), buffer.get(), static_cast<std::size_t>(n)))
            fail("cannot write", error);
        offset += n;
    }
    // The copy keeps the message's date, as a second name would.
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        fail("cannot read", errno);
    // Set after the last write, which would change the modification time again; UTIME_OMIT leaves
    // the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT}, file_times(info).modified};
    if (::futimens(to.get(), times) != 0)
        fail("cannot write", errno);
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename makes the copy visible.
    if (const int error = to.close(); error != 0)
        fail("cannot write", error);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        fail("cannot create", errno);
}

} // namespace sifterly
