/*
 * Builds file and folder names from message data, and reads a message's number back out of a name.
 * The constructor turns the template text into a list of pieces and rejects templates whose names
 * could collide, be hidden or grow too long; name() and match() then walk that same list, one
 * writing and the other parsing. Text from messages is cut first and made safe second, which works
 * because making it safe never lengthens it. A change to how name() writes a piece needs the same
 * change in match().
 */
#include "names.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace sifterly {

namespace {

constexpr std::string_view undated = "undated";
constexpr std::size_t date_length = 17; // YYYY-MM-DD_HHMMSS

// Appends a field's text as a name may hold it: "/", the controls (C0, DEL
// and C1) and the characters that change how a name reads without being
// seen (format characters such as U+202E, line and paragraph separators)
// become "_".
void append_name_safe(std::string& name, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8_character(text.substr(i), code);
        if (length == 0) {
            // A byte that is no UTF-8 stays: the name is the field's own.
            name += text[i];
            ++i;
            continue;
        }
        // One byte replaces a character of one or more bytes, so text cut to a length beforehand
        // still fits after this.
        if (code == '/' || is_hidden_character(code))
            name += '_';
        else
            name.append(text.substr(i, length));
        i += length;
    }
}

// At most `length` bytes of `text`, not ending inside a UTF-8 character.
std::string_view cut(std::string_view text, std::size_t length)
{
    if (text.size() <= length)
        return text;
    // text[length] is the first byte left out, and a continuation byte (10xxxxxx) there means the
    // cut would split a character. For "aé" (61 c3 a9) and length 2, a9 moves the cut back to 1,
    // leaving "a".
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
        --length;
    return text.substr(0, length);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

NameTemplate::NameTemplate() : NameTemplate("{n}-email.eml") {}

NameTemplate::NameTemplate(std::string_view text) : text_(text)
{
    bool numbered = false;
    std::string literal;
    // Joins the literal characters gathered so far into one piece. Empty text is not stored, so a
    // text piece has a first character to look at. The clear() is needed because a moved-from
    // string has no specified content.
    auto flush = [&] {
        if (!literal.empty())
            pieces_.push_back({Kind::text, std::move(literal)});
        literal.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == '}')
            throw BadNameTemplate("a \"}\" without its \"{\"");
        if (c != '{') {
            if (c == '/' || c == '\0')
                throw BadNameTemplate("a name cannot hold \"/\"");
            literal += c;
            ++at;
            continue;
        }
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos)
            throw BadNameTemplate("a \"{\" without its \"}\"");
        const std::string_view field = text.substr(at + 1, close - at - 1);
        at = close + 1;
        flush();
        if (field == "n" || field.starts_with("n:")) {
            int width = 0;
            if (field.size() > 2) {
                const std::string_view digits = field.substr(2);
                const auto [end, error]
                    = std::from_chars(digits.data(), digits.data() + digits.size(), width);
                // Comparing `end` refuses trailing characters, as in "6x"; the lower bound refuses
                // zero and negative widths.
                if (error != std::errc() || end != digits.data() + digits.size() || width < 1
                    || width > 20)
                    throw BadNameTemplate("{n:WIDTH} takes a width of 1 to 20 digits");
            } else if (field.size() == 2) {
                throw BadNameTemplate("{n:WIDTH} takes a width of 1 to 20 digits");
            }
            numbered = true;
            pieces_.push_back({Kind::number, {}, width});
        } else if (field == "date") {
            pieces_.push_back({Kind::date, {}});
        } else if (field == "subject") {
            pieces_.push_back({Kind::subject, {}});
        } else if (field == "from") {
            pieces_.push_back({Kind::from, {}});
        } else {
            throw BadNameTemplate(
                "unknown field {" + std::string(field)
                + "}: the fields are {n}, {n:WIDTH}, {date}, {subject} and {from}");
        }
    }
    flush();
    if (!numbered)
        throw BadNameTemplate("it must hold {n}, which keeps the names unique and in order");
    // This runs only once a {n} is known to exist, since check_apart() steps back from the last
    // number it finds without testing for none.
    check_apart();
    if (!pieces_.empty() && pieces_.front().kind == Kind::text
        && pieces_.front().text.front() == '.')
        throw BadNameTemplate("a name beginning with \".\" would be hidden");
    // Adds up the most that the fixed pieces can take: 20 bytes for a number, which covers the
    // widest padding and a 64-bit value, and the full date, which is longer than "undated".
    // {subject} and {from} count as nothing because name() can cut them to nothing. The prefix is
    // not part of this sum.
    std::size_t fixed = 0;
    for (const Piece& piece : pieces_) {
        reads_headers_ = reads_headers_ || (piece.kind != Kind::text && piece.kind != Kind::number);
        fixed += piece.kind == Kind::text ? piece.text.size()
            : piece.kind == Kind::number  ? std::size_t{20}
            : piece.kind == Kind::date    ? date_length
                                          : 0;
    }
    if (fixed > MaxNameLength)
        throw BadNameTemplate("its names would be longer than " + std::to_string(MaxNameLength)
                              + " bytes");
    plain_ = text == "{n}-email.eml";
}

void NameTemplate::check_apart() const
{
    // A name tells its number back, so that no two messages share a name,
    // only where the free text of {subject} and {from} cannot reach into
    // {n}: it stands on one side of every {n}, and something that a number
    // does not hold (a character other than a digit, or {date}) stands
    // between them.
    const auto is_free
        = [](const Piece& p) { return p.kind == Kind::subject || p.kind == Kind::from; };
    const auto free_first = std::ranges::find_if(pieces_, is_free);
    if (free_first == pieces_.end())
        return;
    // base() of a reverse iterator points one past the element found, so stepping back one gives
    // the element itself.
    const auto free_last
        = std::ranges::find_if(pieces_.rbegin(), pieces_.rend(), is_free).base() - 1;
    const auto is_number = [](const Piece& p) { return p.kind == Kind::number; };
    const auto number_first = std::ranges::find_if(pieces_, is_number);
    const auto number_last
        = std::ranges::find_if(pieces_.rbegin(), pieces_.rend(), is_number).base() - 1;
    const std::string field = free_first->kind == Kind::subject ? "{subject}" : "{from}";
    // True when the span of the numbers and the span of the free fields overlap.
    // "{from}-{n}-{subject}" fails, and so does "{n}-{subject}-{n}"; "{n}-{subject}" passes
    // because its free field comes after the last number.
    if (number_first < free_last && free_first < number_last)
        throw BadNameTemplate("{n} stands between free text ({subject}, {from}) on both sides, "
                              "so two messages could get the same name: keep them on one side");
    const bool free_before = free_last < number_first;
    // Only the pieces between the free text and the number nearest to it matter. With
    // "{n}{subject}" nothing is between them, and message 1 with subject "2x" and message 12 with
    // subject "x" would both be "12x". A text piece of digits alone does not separate them either.
    const auto from = free_before ? free_last + 1 : number_last + 1;
    const auto to = free_before ? number_first : free_first;
    const bool apart = std::any_of(from, to, [](const Piece& p) {
        return p.kind == Kind::date
            || (p.kind == Kind::text
                && std::ranges::any_of(p.text, [](char c) { return !is_digit(c); }));
    });
    if (!apart)
        throw BadNameTemplate("{n} needs a character other than a digit (such as \"-\") between "
                              "it and the free text of {subject} or {from}, so that two messages "
                              "cannot get the same name");
}

std::string NameTemplate::name(std::int64_t k, const MessageHeaders* headers,
                               std::string_view prefix) const
{
    std::string name(prefix);
    if (plain_)
        return name.append(std::to_string(k)).append("-email.eml");
    // A 64-bit number takes at most 20 characters with its sign. to_chars writes no terminator, so
    // the length comes from the pointer it returns.
    char digits[24];
    const std::string_view number(
        digits,
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, k).ptr - digits));
    const std::optional<std::int64_t> date_seconds = headers ? headers->file_date() : std::nullopt;
    const std::size_t date_size = date_seconds ? date_length : undated.size();
    const auto field = [&](Kind kind) -> std::string_view {
        if (!headers)
            return {};
        return kind == Kind::subject ? headers->subject : headers->from;
    };
    // The fixed pieces take their room; the fields share what is left, the
    // longest cut to one length.
    std::size_t fixed = 0;
    std::size_t wanted = 0;
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
        case Kind::text:
            fixed += piece.text.size();
            break;
        case Kind::number:
            fixed += std::max(number.size(), static_cast<std::size_t>(piece.width));
            break;
        case Kind::date:
            fixed += date_size;
            break;
        case Kind::subject:
        case Kind::from:
            wanted += field(piece.kind).size();
            break;
        }
    }
    // The min keeps the unsigned subtraction from wrapping should the fixed pieces exceed the
    // limit.
    const std::size_t room = MaxNameLength - std::min(MaxNameLength, fixed);
    // npos means no cut, as cut() returns text that is no longer than the length given.
    std::size_t longest = std::string_view::npos;
    if (wanted > room) {
        longest = 0;
        // Looks for the largest cap at which the fields fit together, so short fields stay whole
        // and long ones give way. With room for 100 bytes, a subject of 150 and a sender of 30, a
        // cap of 71 needs 101 bytes and 70 needs 100, so the cap is 70. If even 1 does not fit, it
        // stays 0 and the fields are left out.
        for (std::size_t cap = room; cap > 0; --cap) {
            std::size_t total = 0;
            for (const Piece& piece : pieces_)
                if (piece.kind == Kind::subject || piece.kind == Kind::from)
                    total += std::min(field(piece.kind).size(), cap);
            if (total <= room) {
                longest = cap;
                break;
            }
        }
    }
    const std::size_t start = name.size();
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
        case Kind::text:
            name += piece.text;
            break;
        case Kind::number:
            if (number.size() < static_cast<std::size_t>(piece.width))
                name.append(static_cast<std::size_t>(piece.width) - number.size(), '0');
            name += number;
            break;
        case Kind::date:
            if (date_seconds)
                append_name_date(name, *date_seconds);
            else
                name += undated;
            break;
        case Kind::subject:
        case Kind::from:
            append_name_safe(name, cut(field(piece.kind), longest));
            break;
        }
    }
    // The constructor refuses a template that starts with a literal dot, so one here comes from a
    // message's field. `start` skips the prefix, which stays as the caller gave it.
    if (name.size() > start && name[start] == '.')
        name[start] = '_';
    return name;
}

std::vector<std::string> label_folders(std::string_view label)
{
    std::vector<std::string> folders;
    while (!label.empty()) {
        const std::size_t slash = std::min(label.find('/'), label.size());
        std::string folder;
        // The length limit holds for each folder separately, not for the whole path.
        append_name_safe(folder, cut(label.substr(0, slash), MaxNameLength));
        if (!folder.empty() && folder.front() == '.')
            folder.front() = '_';
        if (!folder.empty())
            folders.push_back(std::move(folder));
        // The last part has no slash after it, so slash + 1 would go past the end without the min.
        label.remove_prefix(std::min(slash + 1, label.size()));
    }
    return folders;
}

std::string safe_file_name(std::string_view wanted, std::string_view otherwise)
{
    std::string name;
    // Slashes are replaced before the dots are looked at, so "../a" becomes ".._a" and then
    // "_._a".
    append_name_safe(name, wanted);
    // "." and ".." name folders; a leading dot hides the file.
    if (name.find_first_not_of('.') == std::string::npos)
        name = otherwise;
    else if (name.front() == '.')
        name.front() = '_';
    if (name.size() > MaxNameLength) {
        // Cut before the extension, which says what opens the file.
        const std::size_t dot = name.rfind('.');
        // Only an ending of at most 16 bytes, dot included, counts as an extension; a longer one
        // is cut like the rest. A 300-byte name ending in ".pdf" keeps those 4 bytes and the first
        // 241 of the rest, 245 in all, or slightly fewer at a character boundary.
        const std::size_t kept
            = dot != std::string::npos && name.size() - dot <= 16 ? name.size() - dot : 0;
        const std::string extension = name.substr(name.size() - kept);
        name = std::string(cut(name, MaxNameLength - kept)) + extension;
    }
    return name;
}

std::int64_t NameTemplate::number_of(std::string_view name, std::string_view prefix,
                                     std::int64_t total) const
{
    if (!name.starts_with(prefix))
        return 0;
    // Matching starts at the first piece with 0, which stands for no number read yet. That is why
    // 0 can also mean failure: real numbers begin at 1.
    const std::int64_t k = match(name.substr(prefix.size()), 0, 0);
    return k >= 1 && k <= total ? k : 0;
}

// The number in `name` when pieces from `piece` on can make it, the same in
// every {n} (`number`, where one was read already); 0 when they cannot.
std::int64_t NameTemplate::match(std::string_view name, std::size_t piece,
                                 std::int64_t number) const
{
    // Characters left over after the last piece make the match fail, so a name with something
    // appended is not recognised.
    if (piece == pieces_.size())
        return name.empty() ? number : 0;
    const Piece& p = pieces_[piece];
    switch (p.kind) {
    case Kind::text:
        return name.starts_with(p.text) ? match(name.substr(p.text.size()), piece + 1, number) : 0;
    case Kind::number: {
        std::size_t digits = 0;
        while (digits < name.size() && is_digit(name[digits]))
            ++digits;
        // Written as the splitter writes it: padded to the width, and with no
        // leading zero beyond it. Every shorter run of digits is a candidate too,
        // for a template that has digits right after the number.
        for (std::size_t length = digits; length >= 1; --length) {
            const std::string_view text = name.substr(0, length);
            const auto width = static_cast<std::size_t>(std::max(p.width, 1));
            // Without a width, "7" matches and "007" does not; with a width of 3, "007" matches
            // and "0007" does not.
            if (length < width || (length > width && text.front() == '0'))
                continue;
            std::int64_t k = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + length, k);
            // Also refuses a run too large for 64 bits, and a later {n} that differs from the
            // first, as in "3-4" for "{n}-{n}".
            if (error != std::errc() || end != text.data() + length || k < 1
                || (number != 0 && k != number))
                continue;
            if (const std::int64_t found = match(name.substr(length), piece + 1, k); found != 0)
                return found;
        }
        return 0;
    }
    case Kind::date: {
        if (name.starts_with(undated))
            return match(name.substr(undated.size()), piece + 1, number);
        if (name.size() < date_length)
            return 0;
        // Only the shape is checked, digits with "-" at 4 and 7 and "_" at 10, not whether the
        // date exists or belongs to the message.
        for (std::size_t i = 0; i < date_length; ++i) {
            const char want = i == 4 || i == 7 ? '-' : i == 10 ? '_' : '0';
            if (want == '0' ? !is_digit(name[i]) : name[i] != want)
                return 0;
        }
        return match(name.substr(date_length), piece + 1, number);
    }
    case Kind::subject:
    case Kind::from:
        // The field's content is unknown here, so every length is tried, from empty up to the
        // whole rest. Each further free field multiplies the attempts.
        for (std::size_t length = 0; length <= name.size(); ++length)
            if (const std::int64_t k = match(name.substr(length), piece + 1, number); k != 0)
                return k;
        return 0;
    }
    return 0;
}

} // namespace sifterly
