/*
 * Splits a comma-separated header value into labels and joins labels back into one such line.
 * Commas are looked for in the raw value and each piece is decoded afterwards, so a comma that
 * appears only through decoding stays inside its label.
 */
#include "headers.h"

#include "addresses.h"
#include "encoded_words.h"
#include <algorithm>

namespace sifterly {

std::vector<std::string> gmail_labels(std::string_view value)
{
    std::vector<std::string> labels;
    std::size_t at = 0;
    // Reaching the end still gives one more round: an empty value or a trailing comma yields an
    // empty label, dropped below, and the step past the comma then ends the loop.
    while (at <= value.size()) {
        while (at < value.size() && is_blank(value[at]))
            ++at;
        std::string label;
        if (at < value.size() && value[at] == '"') {
            for (++at; at < value.size(); ++at) {
                if (value[at] == '\\' && at + 1 < value.size()) {
                    label += value[++at];
                } else if (value[at] == '"') {
                    // A doubled quote inside quotes stands for one quote: "a""b" gives a"b.
                    if (at + 1 < value.size() && value[at + 1] == '"') {
                        label += value[++at];
                        continue;
                    }
                    ++at;
                    break;
                } else {
                    label += value[at];
                }
            }
            // What follows the closing quote up to the comma goes with it.
            const std::size_t comma = std::min(value.find(',', at), value.size());
            label += value.substr(at, comma - at);
            at = comma;
        } else {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            label = value.substr(at, comma - at);
            at = comma;
        }
        ++at; // past the comma
        std::string text = decoded(trimmed(label));
        if (!trimmed(text).empty())
            labels.push_back(std::string(trimmed(text)));
    }
    return labels;
}

std::string labels_text(const std::vector<std::string>& labels)
{
    std::string text;
    for (const std::string& label : labels) {
        if (!text.empty())
            text += ',';
        append_quoted_where(text, label, ",\"");
    }
    return text;
}

} // namespace sifterly
