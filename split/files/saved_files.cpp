/*
 * Saves bytes as a new file in a folder, leaving files already there as they are. The bytes are
 * written and synced first, and only then is the file given a visible name. Names are tried in
 * turn until one is free, and that one is returned; failures are thrown as FileError.
 */
#include "saved_files.h"

#include "file_error.h"
#include "paths.h"
#include "system_calls.h"
#include "temporary_names.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sifterly {

namespace {

// "stem (k).ext" of "stem.ext"; a leading dot begins no extension.
std::string numbered(const std::string& name, int k)
{
    const std::size_t dot = name.rfind('.');
    // With k = 2, "a.tar.gz" becomes "a.tar (2).gz" and ".profile" becomes ".profile (2)".
    const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + " (" + std::to_string(k) + ")" + name.substr(stem);
}

constexpr int most_tries = 10000;

} // namespace

std::string save_new_file(const std::string& folder, const std::string& name,
                          std::string_view bytes)
{
    const std::string shown = with_trailing_delimiter(folder) + name;
    const UniqueFd directory(open_directory(folder));
    if (!directory)
        throw FileError("cannot open folder", folder, errno);
    // Written whole first, unnamed where the system allows, else hidden.
    std::string temporary;
    UniqueFd file = create_unnamed_file(directory.get());
    const bool unnamed = static_cast<bool>(file);
    if (!unnamed)
        file = create_under_hidden_name(directory.get(), name, temporary);
    if (!file)
        throw FileError("cannot create", shown, errno);
    // An unnamed file vanishes when closed; only a hidden name has to be removed.
    const auto forget = [&] {
        if (!unnamed)
            ::unlinkat(directory.get(), temporary.c_str(), 0);
    };
    int error = write_all(file.get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    if (error != 0) {
        forget();
        throw FileError("cannot write", shown, error);
    }
    for (int k = 1; k <= most_tries; ++k) {
        // The plain name is the first try, so numbers begin at (2).
        const std::string candidate = k == 1 ? name : numbered(name, k);
        const int named = unnamed ? link_unnamed_file(file.get(), directory.get(), candidate)
                                  : rename_without_replacing(directory.get(), temporary, candidate);
        if (named == 0) {
            // Closing can still report a failed write. By now the file has its final name, so that
            // name is removed, not the temporary one.
            if (const int closed = file.close(); closed != 0) {
                ::unlinkat(directory.get(), candidate.c_str(), 0);
                throw FileError("cannot write", with_trailing_delimiter(folder) + candidate,
                                closed);
            }
            return candidate;
        }
        if (errno != EEXIST) {
            // Kept before forget(), whose unlinkat may change errno.
            error = errno;
            forget();
            throw FileError("cannot create", with_trailing_delimiter(folder) + candidate, error);
        }
    }
    forget();
    throw FileError("cannot create", shown, EEXIST);
}

} // namespace sifterly
