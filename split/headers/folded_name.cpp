/*
 * Turns a name into a key for comparison, through GLib for valid UTF-8 and byte by byte otherwise.
 */
#include "headers.h"

#include "gmime_library.h"

namespace sifterly {

std::string folded_name(std::string_view name)
{
    const GMime* loaded = nullptr;
    // A failed load is no error here: loaded stays null and the ASCII branch makes the key.
    try {
        loaded = &gmime();
    } catch (const HeaderReaderMissing&) {
    }
    if (!loaded || !loaded->validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        std::string key(name);
        // "Ab" gives "ab"; bytes from 0x80 up stay as they are, whatever their encoding.
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c | 0x20);
        return key;
    }
    const GMime& g = *loaded;
    // Decomposed, as macOS keeps names, then folded, then decomposed again:
    // folding may leave a character composed.
    const std::string decomposed
        = take(g, g.normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFD));
    const std::string folded
        = take(g, g.casefold(decomposed.data(), static_cast<gssize>(decomposed.size())));
    return take(g, g.normalize(folded.data(), static_cast<gssize>(folded.size()), G_NORMALIZE_NFD));
}

} // namespace sifterly
