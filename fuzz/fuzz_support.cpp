#include "fuzz_support.h"

#include <algorithm>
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
    if (!fs::exists(dir))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.emplace_back(entry.path().lexically_relative(dir).string(),
                               read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

void disagree(const std::string& what)
{
    std::fprintf(stderr, "sifterly fuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace sifterly::fuzz
