#include "temporary_names.h"

#include "system_calls.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>

namespace sifterly {

namespace {

constexpr std::string_view temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
// A temporary name ends in 4 random letters, then 4 that a hash of the name
// and those gives: so a later run knows a hidden file that it left, whatever
// names it gave, and takes another's for its own about once in 1.7 million.
constexpr std::size_t random_letters = 4;
constexpr std::size_t check_letters = 4;

// The check letters of `name` (what the temporary is beside) and `random`.
std::string check_of(std::string_view name, std::string_view random)
{
    std::uint64_t hash = 0xcbf29ce484222325; // FNV-1a
    for (const std::string_view part : {name, std::string_view("/"), random})
        for (const char c : part)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    std::string check;
    for (std::size_t i = 0; i < check_letters; ++i, hash /= temporary_letters.size())
        check += temporary_letters[hash % temporary_letters.size()];
    return check;
}

constexpr int temporary_attempts = 100;

} // namespace

std::string temporary_name(const std::string& name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string letters;
    for (std::size_t i = 0; i < random_letters; ++i)
        letters += temporary_letters[random() % temporary_letters.size()];
    return "." + name + "." + letters + check_of(name, letters);
}

std::optional<std::string_view> temporary_name_of(std::string_view temporary)
{
    constexpr std::size_t tail_size = random_letters + check_letters;
    if (temporary.size() < 2 + tail_size || temporary[0] != '.'
        || temporary[temporary.size() - tail_size - 1] != '.')
        return std::nullopt;
    const std::string_view name = temporary.substr(1, temporary.size() - tail_size - 2);
    const std::string_view tail = temporary.substr(temporary.size() - tail_size);
    if (tail.substr(random_letters) != check_of(name, tail.substr(0, random_letters)))
        return std::nullopt;
    return name;
}

UniqueFd create_under_hidden_name(int directory, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = temporary_name(name);
        UniqueFd file(retry_on_eintr([&] {
            return ::openat(directory, temporary.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }));
        if (file || errno != EEXIST)
            return file;
    }
    return UniqueFd();
}

int link_under_hidden_name(int fd, int directory, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = temporary_name(name);
        if (link_unnamed_file(fd, directory, temporary) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace sifterly
