/*
 * String functions that split a path at its last "/" and build the target's path from the parts;
 * none looks at the file system, so the path need not exist.
 */
#include "paths.h"

namespace sifterly {

std::string directory_part(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // "/Mail/Inbox" has its last "/" at 5 and gives "/Mail", without it.
    if (slash > 0 && path[slash - 1] != '/')
        return std::string(path.substr(0, slash));
    return std::string(path.substr(0, slash + 1));
}

std::string file_name_part(std::string_view path)
{
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string with_trailing_delimiter(std::string_view text)
{
    std::string result(text);
    if (result.empty() || result.back() != '/')
        result += '/';
    return result;
}

std::string proposed_target(std::string_view source)
{
    // A folder named with a trailing "/" gets its target beside it, not a
    // hidden one inside it.
    const std::size_t last = source.find_last_not_of('/');
    // A source of nothing but "/" stays as it is: "/" gives "/.extracted/".
    if (last != std::string_view::npos)
        source = source.substr(0, last + 1);
    return with_trailing_delimiter(with_trailing_delimiter(directory_part(source))
                                   + file_name_part(source) + ".extracted");
}

} // namespace sifterly
