#pragma once

// The names of message files: "{n}-email.eml" unless the user asks for names
// made from each message's headers.

#include "headers.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

// A template that the name is unfit for; the message says why.
class BadNameTemplate : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What a message file's name is made of: text, and the fields {n} (the
// message's number, required; {n:6} pads it with zeros to 6 digits), {date}
// (YYYY-MM-DD_HHMMSS in UTC, "undated" without one), {subject} and {from}.
// A field's bytes that a name should not hold ("/", NUL, controls, a dot
// that would begin the name) become "_", and the fields are cut at a UTF-8
// character boundary so that a name with the hidden temporary's 10 more
// bytes stays within 255.
class NameTemplate {
public:
    // "{n}-email.eml".
    NameTemplate();
    // Throws BadNameTemplate.
    explicit NameTemplate(std::string_view text);

    const std::string& text() const noexcept { return text_; }

    // Whether names need the message's headers.
    bool reads_headers() const noexcept { return reads_headers_; }

    // The name of message k, after `prefix`; `headers` only where the
    // template reads them.
    std::string name(std::int64_t k, const MessageHeaders* headers,
                     std::string_view prefix = {}) const;

    // k when `name` is `prefix` followed by a name this template makes for
    // message k, 1 <= k <= total; 0 otherwise.
    std::int64_t number_of(std::string_view name, std::string_view prefix,
                           std::int64_t total) const;

private:
    enum class Kind {
        text,
        number,
        date,
        subject,
        from
    };
    struct Piece {
        Kind kind;
        std::string text; // Kind::text
        int width = 0; // Kind::number
    };

    std::int64_t match(std::string_view name, std::size_t piece, std::int64_t number) const;
    // Throws BadNameTemplate where two messages could get the same name.
    void check_apart() const;

    std::string text_;
    std::vector<Piece> pieces_;
    bool reads_headers_ = false;
    bool plain_ = true; // "{n}-email.eml" itself
};

// The folders that a Gmail label is kept in, one level for each part
// between "/" ("Work/Projects" is a folder in a folder), each part made safe
// as a field in a name is and never "." or ".." or hidden (a leading dot
// becomes "_"); empty parts are left out, so none is for a label of
// slashes alone.
std::vector<std::string> label_folders(std::string_view label);

// A name for a file of a folder chosen, made of `wanted` (an attachment's
// name as a message gives it) as a field in a name is made safe: never a
// path, never hidden, at most MaxNameLength bytes with its extension kept;
// `otherwise` where nothing of it is left.
std::string safe_file_name(std::string_view wanted, std::string_view otherwise);

// Names are kept this short: NAME_MAX less the hidden temporary's ".", "."
// and 8 letters.
inline constexpr std::size_t MaxNameLength = 255 - 10;

} // namespace sifterly
