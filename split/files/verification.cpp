/*
 * Tallies the verdict on each file and keeps a hash of its name under its directory, then lists
 * those directories to find files whose names were not checked. Every name counts as checked,
 * whatever its verdict, so others() is complete only after the last call of checked().
 */
#include "files/verification.h"

#include "files/file_error.h"
#include "files/unique_fd.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace sifterly {

namespace {

// FNV-1a: two names alike in 64 bits pass one extra file unseen, no more.
std::uint64_t name_hash(std::string_view name)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace

void Verification::checked(const std::string& directory, const std::string& name, Verdict verdict)
{
    {
        const std::lock_guard lock(mutex_);
        ++counts_[static_cast<int>(verdict)];
        names_[directory].push_back(name_hash(name));
    }
    // Called after the lock is released, so a callback may use this object without a deadlock.
    if (verdict != Verdict::whole && told_)
        told_(directory + name, verdict);
}

std::vector<std::string> Verification::others(const std::string& suffix) const
{
    const std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (auto& entry : names_) {
        const std::string& directory = entry.first;
        std::vector<std::uint64_t>& hashes = entry.second;
        // binary_search needs sorted hashes, and checked() appends in any order, so each call
        // sorts again; a name checked twice does no harm.
        std::sort(hashes.begin(), hashes.end());
        const UniqueFd folder = open_directory(directory.empty() ? "." : directory);
        if (!folder)
            throw FileError("cannot read directory", directory, errno);
        const int error = list_directory(folder.get(), [&](const char* entry) {
            const std::string_view name = entry;
            // The name must be longer than the suffix: with ".eml", "a.eml" is considered and
            // ".eml" alone is not.
            if (name.size() <= suffix.size() || !name.ends_with(suffix)
                || std::binary_search(hashes.begin(), hashes.end(), name_hash(name)))
                return;
            struct stat info {};
            if (::fstatat(folder.get(), entry, &info, AT_SYMLINK_NOFOLLOW) == 0
                && !S_ISDIR(info.st_mode))
                found.push_back(directory + entry);
        });
        if (error != 0)
            throw FileError("cannot read directory", directory, error);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace sifterly
