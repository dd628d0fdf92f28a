#pragma once

// The command line's words for the notes of a count or a split.

#include "split.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::cli {

// What the notes speak of.
struct NoteWords {
    std::string mailbox_shown; // "standard input" for "-"
    std::string mailbox; // as given
    std::string target; // where files were written, if anywhere
    std::string done; // what became of the messages: "written", "counted"
};

// Each note as a line, without the program's name and "note: ".
std::vector<std::string> phrased_notes(const std::vector<Note>& notes, const NoteWords& words);

// "1 message", "2 messages".
std::string messages(std::int64_t n);

// `text` in double quotes.
std::string quoted(std::string_view text);

// ": " and the other members of an archive named, the first few, and how
// many more.
std::string members_named(const note::OtherMembers& others);

} // namespace sifterly::cli
