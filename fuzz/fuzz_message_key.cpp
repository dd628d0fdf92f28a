// The key that makes two copies of a message one (--once), read three ways:
// from the whole message, in pieces of a size the input chooses (as a
// stream's blocks give them), and from a file that holds the message (as a
// file just written is read again). All three must agree, on whether there
// is a key and on its digest.

#include "files/message_key.h"
#include "files/unique_fd.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace sifterly;

namespace {

std::string shown(const std::optional<MessageKey>& key)
{
    return key ? hex(key->digest) : "none";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::optional<MessageKey> whole = message_key_of(message);
    MessageKeyReader reader;
    for (std::size_t at = 0; at < message.size(); at += piece)
        reader.take(message.data() + at, std::min(piece, message.size() - at));
    const std::optional<MessageKey> pieces = reader.finish();

    char name[] = "/tmp/sifterly-fuzz-key-XXXXXX";
    const UniqueFd file(::mkstemp(name));
    if (!file)
        std::abort();
    ::unlink(name);
    if (::write(file.get(), message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        std::abort();
    const std::optional<MessageKey> read = message_key_of_file(file.get(), name);

    if (shown(whole) != shown(pieces) || shown(whole) != shown(read))
        fuzz::disagree("keys differ: whole " + shown(whole) + ", in pieces of "
                       + std::to_string(piece) + " " + shown(pieces) + ", from a file "
                       + shown(read));
    return 0;
}
