// sifterly-plain-split: the plain way to split a mailbox, as a baseline for
// the benchmarks. Reads the whole file into memory, finds each "From Windows"
// with memmem, then creates each message file and writes its bytes, on one
// thread.
//
// usage: sifterly-plain-split MAILBOX DIR

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Takes the reason from errno, so no other system call may come between the failure and this one.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "sifterly-plain-split: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: sifterly-plain-split MAILBOX DIR\n", stderr);
        return 2;
    }
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0)
        fail(argv[1]);
    std::vector<char> bytes(static_cast<std::size_t>(info.st_size));
    // A single read may return fewer bytes than asked for, so each round continues where the last
    // one stopped. An empty file skips the loop.
    for (std::size_t got = 0; got < bytes.size();) {
        const ssize_t n = ::read(in, bytes.data() + got, bytes.size() - got);
        if (n <= 0)
            fail(argv[1]);
        got += static_cast<std::size_t>(n);
    }
    ::close(in);

    constexpr char marker[] = "From Windows";
    // Leaves out the terminating zero, which the mailbox text does not contain after a marker.
    constexpr std::size_t marker_size = sizeof marker - 1;
    std::vector<std::size_t> starts;
    const char* at = bytes.data();
    const char* end = bytes.data() + bytes.size();
    while (const void* hit
           = ::memmem(at, static_cast<std::size_t>(end - at), marker, marker_size)) {
        starts.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()));
        at = static_cast<const char*>(hit) + 1;
    }
    // The end of the file serves as a last start, so message k always spans starts[k - 1] to
    // starts[k]. Hits at 0 and 700 in a file of 1500 bytes give messages of 700 and 800 bytes.
    // Bytes before the first marker belong to no message, and without a marker no file is created.
    starts.push_back(bytes.size());

    const std::string dir = argv[2];
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const std::string name = dir + "/" + std::to_string(k) + "-email.eml";
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0)
            fail(name);
        for (std::size_t from = starts[k - 1]; from < starts[k];) {
            const ssize_t n = ::write(out, bytes.data() + from, starts[k] - from);
            if (n <= 0)
                fail(name);
            from += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only on closing, so the result counts as part of
        // writing the message.
        if (::close(out) != 0)
            fail(name);
    }
    std::printf("%zu messages written to %s\n", starts.size() - 1, argv[2]);
    return 0;
}
