/*
 * Creates, names, inspects and removes the folders a split writes into, as free functions that
 * keep no state between calls. Nested folders are made by walking down from an open descriptor,
 * one level at a time, so each step stays inside the folder just opened. Names are built
 * separately: folder_part cleans one, and name_apart then separates it from those the caller has
 * already collected. Failures that matter are thrown as FileError with the path as the caller gave
 * it.
 */
#include "folders.h"

#include "file_error.h"
#include "headers/headers.h"
#include "system_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly {

DirectoryAndName split_at_last_delimiter(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    // The directory keeps its slash, so "/a" gives "/" and "a", while "out/" gives "out/" and an
    // empty name.
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::int64_t message_files_after(const std::string& directory, std::int64_t written,
                                 const NameTemplate& names)
{
    const UniqueFd fd = open_directory(directory);
    if (!fd)
        throw FileError("cannot read directory", directory, errno);
    std::int64_t after = 0;
    const int error = list_directory(fd.get(), [&](const char* name) {
        if (names.number_of(name, "", std::numeric_limits<std::int64_t>::max()) > written)
            ++after;
    });
    if (error != 0)
        throw FileError("cannot read directory", directory, error);
    return after;
}

void ensure_directory(const std::string& directory)
{
    // Without trailing "/"s, a regular file in the way is seen as a file
    // rather than as a missing directory.
    std::string path = directory;
    // The size test keeps the root: "out//" becomes "out", but "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw FileError("cannot use target directory", directory, ENOTDIR);
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    // Saved at once, since the stat below may overwrite errno.
    const int error = errno;
    // Created by someone else in the meantime: just as good.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw FileError("cannot create directory", directory, error);
}

UniqueFd open_subfolder(int parent, const std::string& part, const std::string& shown)
{
    // EEXIST is accepted whatever stands there; the open below decides whether it is a real
    // folder.
    if (::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileError("cannot create", shown, errno);
    UniqueFd folder(retry_on_eintr([&] {
        return ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!folder) {
        struct stat info {};
        if (::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(info.st_mode))
            throw FileError("cannot create", shown, "a link stands where the folder belongs");
        throw FileError("cannot create", shown, errno);
    }
    return folder;
}

void make_folders(const std::string& directory, const std::vector<std::string>& parts)
{
    UniqueFd at(retry_on_eintr(
        [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!at)
        throw FileError("cannot open", directory, errno);
    std::string shown = directory;
    for (const std::string& part : parts) {
        shown.append(shown.empty() || shown.back() == '/' ? "" : "/").append(part);
        // The child is opened relative to its parent before the assignment replaces the parent's
        // descriptor; `shown` serves only for messages.
        at = open_subfolder(at.get(), part, shown);
    }
}

std::string folder_part(std::string_view part, bool beside_files, const NameTemplate& names)
{
    std::string folder;
    // Pieces are joined by "_", so the result is always a single level: "a" and "b" give "a_b".
    for (const std::string& piece : label_folders(part))
        folder.append(folder.empty() ? "" : "_").append(piece);
    if (folder.empty())
        return "mailbox";
    constexpr std::int64_t any = std::numeric_limits<std::int64_t>::max();
    const std::string key = folded_name(folder);
    // Both spellings are tested, so "Labels" beside files also becomes "Labels~2".
    if (names.number_of(folder, "", any) > 0 || names.number_of(key, "", any) > 0
        || (beside_files && (key == "labels" || key == "index.csv")))
        folder += "~2";
    return folder;
}

std::string name_apart(const std::string& name, std::set<std::string>& used)
{
    std::string apart = name;
    // The suffix goes on the original name each time: with "inbox" and "inbox~2" in `used`,
    // "Inbox" becomes "Inbox~3", not "Inbox~2~3".
    for (int n = 2; !used.insert(folded_name(apart)).second; ++n)
        apart = name + "~" + std::to_string(n);
    return apart;
}

bool directory_exists(const std::string& directory)
{
    struct stat info {};
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_if_empty(const std::string& directory)
{
    // Systems may report a folder that isn't empty as either ENOTEMPTY or EEXIST; ENOENT means it
    // is already gone.
    if (::rmdir(directory.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        throw FileError("cannot remove", directory, errno);
}

void sync_directory(const std::string& directory)
{
    const UniqueFd fd = open_directory(directory);
    if (!fd)
        throw FileError("cannot flush to disk", directory, errno);
    if (const int error = flush_to_disk(fd.get()); error != 0)
        throw FileError("cannot flush to disk", directory, error);
}

} // namespace sifterly
