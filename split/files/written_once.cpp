/*
 * Maps the first 16 bytes of a message's digest to an offset into one string of NUL-ended names,
 * both guarded by one mutex.
 */
#include "files/written_once.h"

#include <algorithm>

namespace sifterly {

WrittenOnce::Key WrittenOnce::key_of(const MessageKey& key)
{
    Key half{};
    std::copy_n(key.digest.begin(), half.size(), half.begin());
    return half;
}

std::optional<std::string> WrittenOnce::holder(const MessageKey& key) const
{
    const std::lock_guard lock(mutex_);
    const auto found = holders_.find(key_of(key));
    if (found == holders_.end())
        return std::nullopt;
    return std::string(names_.c_str() + found->second);
}

void WrittenOnce::keep(const MessageKey& key, const std::string& shown)
{
    const std::lock_guard lock(mutex_);
    // Only a new key appends its name, so the first holder stays; offsets, unlike pointers,
    // survive the string's growth.
    if (holders_.emplace(key_of(key), names_.size()).second)
        names_.append(shown).push_back('\0');
}

} // namespace sifterly
