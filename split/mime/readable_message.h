#pragma once

// A message as a person reads it: its headers decoded, its text taken from
// the parts that carry it, decoded from their transfer encoding and charset,
// and its attachments, read by GMime's MIME parser.

#include "headers/headers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

struct Attachment {
    std::string name; // as the message gives it, decoded; may be empty
    std::string type; // "application/pdf"
    std::string bytes; // decoded from the transfer encoding
};

struct ReadableMessage {
    MessageHeaders headers;
    // The text parts that are not attachments, in UTF-8, one after another.
    std::string text;
    // Where the message has no plain text: its HTML, in UTF-8, to be shown
    // without what it would load.
    std::string html;
    std::vector<Attachment> attachments;
};

// Reads a message as a split writes it: its first line may be a marker or
// an mbox From_ line, which is no header. Throws HeaderReaderMissing when
// GMime cannot be loaded.
ReadableMessage read_message(std::string_view message);

} // namespace sifterly
