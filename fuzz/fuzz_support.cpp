/*
 * Gives the fuzz targets their temporary files, archives and pipes, and the way they report a
 * failure. Inputs are written below one directory per process, which is made on first use, and
 * outputs are read back as sorted pairs of name and content, so that two runs compare with ==. A
 * failed comparison, write or pipe ends in an abort, which the fuzzer records as a crash.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace sifterly::fuzz {

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path dir = [] {
        const fs::path path
            = fs::temp_directory_path() / ("sifterly-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return path;
    }();
    return dir;
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        disagree("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::pair<std::string, std::string>> files_in(const fs::path& dir)
{
    std::vector<std::pair<std::string, std::string>> files;
    // A split that found no messages may never have made its directory; that counts as no files.
    if (!fs::exists(dir))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().lexically_relative(dir).string(),
                               read_file(entry.path()));
    // Directory iteration has no fixed order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string tar_of(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Fills from the right, so 420 in 6 digits gives "000644"; higher digits that do not fit are
    // dropped.
    const auto octal = [](std::uint64_t value, int digits) {
        std::string text(static_cast<std::size_t>(digits), '0');
        for (int k = digits - 1; k >= 0 && value > 0; --k, value /= 8)
            text[static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 8);
        return text;
    };
    std::string tar;
    for (const auto& [name, bytes] : members) {
        std::string header(512, '\0');
        const auto put = [&](std::size_t at, const std::string& field) {
            header.replace(at, field.size(), field);
        };
        put(0, name);
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        put(124, octal(bytes.size(), 11));
        put(136, octal(0, 11));
        // The checksum is summed with its own field as eight spaces, then written over them.
        put(148, "        ");
        header[156] = '0';
        // The literal is split so that \0 does not take the following zeros into its escape.
        put(257,
            std::string("ustar\0"
                        "00",
                        8));
        unsigned sum = 0;
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        put(148, octal(sum, 6) + std::string(1, '\0'));
        tar += header + bytes;
        // 700 bytes get 324 of padding; the outer modulo gives none for a multiple of 512.
        tar.append((512 - bytes.size() % 512) % 512, '\0');
    }
    tar.append(1024, '\0');
    return tar;
}

// The caller owns the returned read end, and bytes must outlive the thread, which holds only a
// reference.
int pipe_carrying(const std::string& bytes, std::jthread& writer)
{
    int ends[2];
    if (::pipe(ends) != 0)
        disagree("no pipe");
    writer = std::jthread([&bytes, fd = ends[1]] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    return ends[0];
}

void disagree(const std::string& what)
{
    std::fprintf(stderr, "sifterly fuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace sifterly::fuzz
