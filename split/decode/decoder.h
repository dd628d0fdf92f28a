#pragma once

// Inside the core: the four decompressors, each driven member after member
// (gzip members, bzip2 and xz streams, zstd frames), with every integrity
// check that its format carries verified.

#include "files/mailbox.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace sifterly {

// Compressed data that is damaged, cut short or followed by something that is
// not more of it. The message says what failed, in words for the user.
class DataError : public std::runtime_error {
public:
    enum class Kind {
        unreadable, // the data does not decode
        check_failed, // it decodes, but a checksum or length does not match
        cut, // the input ended inside a member
        trailing, // what follows the last member is not one
        memory, // it needs more memory than the limit allows
    };

    DataError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class Decoder {
public:
    // A decoder of a compression decompressed here, as `decoding` says: its
    // dictionary or window may take up to the memory limit. Throws
    // std::bad_alloc when the library cannot start.
    static std::unique_ptr<Decoder> make(Compression compression, const Decoding& decoding);

    virtual ~Decoder() = default;

    // Decodes from [in, in_end) into [out, out_end), moving both on past what
    // was taken and given; `out` is moved on before a DataError is thrown, so
    // what was decoded before the damage can still be used. `input_ended`
    // says that no input follows what is given.
    virtual void decode(const std::uint8_t*& in, const std::uint8_t* in_end, char*& out,
                        char* out_end, bool input_ended)
        = 0;

    // Whether everything that the input taken so far gives has been given:
    // only more input can give more.
    virtual bool needs_input() const = 0;

    // The input has ended and everything is given: throws DataError unless it
    // ended between two members.
    virtual void finish() const = 0;

    // How much of the input the output given so far was decoded from, as
    // near as the format tells: a decoder that reads ahead (several blocks
    // decoded side by side) holds the input taken beyond it.
    virtual std::int64_t input_behind_output() const = 0;
};

} // namespace sifterly
