#include "encoded_words.h"

#include "gmime_library.h"
#include <algorithm>
#include <cstring>
#include <optional>

namespace sifterly {

namespace {

// Text that GMime would give back as it is: ASCII without encoded words.
bool is_plain(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < 0x20 || c >= 0x7f || (c == '=' && i + 1 < text.size() && text[i + 1] == '?'))
            return false;
    }
    return true;
}

// One RFC 2047 encoded word, "=?charset?B?text?=" or with Q.
struct EncodedWord {
    std::size_t begin = 0; // of "=?"
    std::size_t end = 0; // after "?="
    std::string_view charset; // without a language
    char encoding = 'B';
    std::string_view text;
};

// The encoded word at text[at], where text[at] begins "=?".
std::optional<EncodedWord> encoded_word_at(std::string_view text, std::size_t at)
{
    const auto token_end = [&](std::size_t from) {
        std::size_t i = from;
        while (i < text.size() && text[i] != '?' && !is_blank(text[i]))
            ++i;
        return i;
    };
    EncodedWord word;
    word.begin = at;
    const std::size_t charset_end = token_end(at + 2);
    if (charset_end == at + 2 || charset_end + 3 > text.size() || text[charset_end] != '?'
        || text[charset_end + 2] != '?')
        return std::nullopt;
    word.charset = text.substr(at + 2, charset_end - at - 2);
    word.charset = word.charset.substr(0, word.charset.find('*'));
    word.encoding = static_cast<char>(text[charset_end + 1] & ~0x20);
    const std::size_t text_begin = charset_end + 3;
    const std::size_t text_end = token_end(text_begin);
    if ((word.encoding != 'B' && word.encoding != 'Q') || word.charset.empty()
        || text.substr(text_end, 2) != "?=")
        return std::nullopt;
    word.text = text.substr(text_begin, text_end - text_begin);
    word.end = text_end + 2;
    return word;
}

// The bytes an encoded word stands for. A base64 word without its padding
// keeps its last bytes.
void append_word_bytes(const GMime& g, const EncodedWord& word, std::string& bytes)
{
    std::string text(word.text);
    if (word.encoding == 'B')
        text.append((4 - text.size() % 4) % 4, '=');
    else
        std::ranges::replace(text, '_', ' ');
    const std::size_t start = bytes.size();
    bytes.resize(start + text.size() + 3);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data() + start);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    int state = 0;
    guint32 save = 0;
    const std::size_t n = word.encoding == 'B'
        ? g.base64_decode(in, text.size(), out, &state, &save)
        : g.quoted_decode(in, text.size(), out, &state, &save);
    bytes.resize(start + n);
}

bool same_charset(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// The text of `bytes` in `charset`, as UTF-8: given to GMime as one padded
// base64 word alone, whose charset conversion it makes.
std::string charset_text(const GMime& g, std::string_view charset, const std::string& bytes)
{
    char* encoded = g.base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    const std::string word
        = "=?" + std::string(charset) + "?b?" + std::string(encoded ? encoded : "") + "?=";
    g.free(encoded);
    return take(g, g.decode_text(g.options, word.c_str()));
}

// Encoded words that stand side by side (blanks between them do not count),
// decoded.
struct EncodedRun {
    std::size_t begin = 0; // of the first "=?"
    std::size_t end = 0; // after the last "?="
    std::string text; // UTF-8
};

// The first run of whole encoded words in text[from, ...); none where no
// whole one follows. GMime 3.2 decodes each encoded word on its own, drops
// what follows a padded base64 word and loses the last bytes of an unpadded
// one, so a character split across two words, or the words after the first,
// go missing; as a mail reader does, the words of one charset that stand
// side by side are taken as one run of bytes.
std::optional<EncodedRun> next_encoded_run(const GMime& g, std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find("=?", from); at != std::string_view::npos;
         at = text.find("=?", at + 1)) {
        std::optional<EncodedWord> word = encoded_word_at(text, at);
        if (!word)
            continue;
        EncodedRun run{at, at, {}};
        std::string_view charset = word->charset;
        std::string bytes;
        for (;;) {
            append_word_bytes(g, *word, bytes);
            run.end = word->end;
            std::size_t next = run.end;
            while (next < text.size() && is_blank(text[next]))
                ++next;
            word = text.substr(next, 2) == "=?" ? encoded_word_at(text, next) : std::nullopt;
            if (!word || !same_charset(word->charset, charset)) {
                run.text += charset_text(g, charset, bytes);
                bytes.clear();
                if (!word)
                    return run;
                charset = word->charset;
            }
        }
    }
    return std::nullopt;
}

// Text that holds no whole encoded word, as written: raw 8-bit bytes read
// as GMime's fallback charsets say, and a stray "=?" never given to GMime,
// which would take what follows it for an encoded word.
std::string unencoded_text(const GMime& g, std::string_view text)
{
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t stray = text.find("=?", at);
        const std::string_view piece = text.substr(at, stray - at);
        out += is_plain(piece) ? std::string(piece)
                               : take(g, g.decode_text(g.options, std::string(piece).c_str()));
        if (stray == std::string_view::npos)
            return out;
        out += "=?";
        at = stray + 2;
    }
}

} // namespace

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string decoded(std::string_view raw)
{
    if (is_plain(raw))
        return std::string(raw);
    // GMime reads C strings: the pieces between NUL bytes are decoded one by
    // one, and the NULs kept for the names to mend.
    const std::size_t nul = raw.find('\0');
    if (nul != std::string_view::npos)
        return decoded(raw.substr(0, nul)) + '\0' + decoded(raw.substr(nul + 1));
    const GMime& g = gmime();
    std::string text;
    std::size_t copied = 0; // raw[copied, ...) is still to be decoded
    for (std::optional<EncodedRun> run = next_encoded_run(g, raw, 0); run;
         run = next_encoded_run(g, raw, copied)) {
        text += unencoded_text(g, raw.substr(copied, run->begin - copied));
        text += run->text;
        copied = run->end;
    }
    return text + unencoded_text(g, raw.substr(copied));
}

std::string encoded_words_in_place(const GMime& g, std::string_view raw)
{
    std::string list;
    std::size_t copied = 0;
    bool quoted = false;
    bool in_brackets = false;
    for (std::optional<EncodedRun> run = next_encoded_run(g, raw, 0); run;
         run = next_encoded_run(g, raw, copied)) {
        for (std::size_t i = copied; i < run->begin; ++i) {
            const char c = raw[i];
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == '<' || c == '>'))
                in_brackets = c == '<';
        }
        list.append(raw.substr(copied, run->begin - copied));
        copied = run->end;
        if (in_brackets) {
            list.append(raw.substr(run->begin, run->end - run->begin));
            continue;
        }
        if (!quoted)
            list += '"';
        for (const char c : run->text) {
            if (c == '"' || c == '\\')
                list += '\\';
            list += c;
        }
        if (!quoted)
            list += '"';
    }
    return list.append(raw.substr(copied));
}

std::string decoded_text(std::string_view raw, bool unstructured)
{
    if (!unstructured)
        return decoded(trimmed(raw));
    while (!raw.empty() && is_blank(raw.front()))
        raw.remove_prefix(1);
    return decoded(raw);
}

} // namespace sifterly
