/*
 * Splits one message into headers, text, HTML and attachments. The header block is read straight
 * from the bytes, while the body goes through GMime's parser and a PartReader then walks the
 * resulting tree, adding to the same ReadableMessage. GMime is reached through a table of
 * functions, and the objects created here are held in owning pointers that release them through
 * that table.
 */
#include "readable_message.h"

#include "headers/gmime_library.h"

#include <memory>

namespace sifterly {

namespace {

template <typename T>
struct Unref {
    // Borrowed: the table must outlive every Owned pointer made with it.
    const GMime* g;
    void operator()(T* object) const
    {
        if (object)
            g->unref(object);
    }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

template <typename T>
Owned<T> owned(const GMime& g, T* object)
{
    return Owned<T>(object, Unref<T>{&g});
}

bool is_a(const GMime& g, void* object, GType type)
{
    return g.is_a(static_cast<GTypeInstance*>(object), type);
}

// The bytes written to a memory stream by `write`.
template <typename Write>
std::string written(const GMime& g, Write write)
{
    const auto stream = owned(g, g.new_memory_stream());
    write(stream.get());
    const GByteArray* array = g.memory_bytes(reinterpret_cast<GMimeStreamMem*>(stream.get()));
    // Copied out before `stream` is released on return. The explicit length keeps zero bytes
    // inside an attachment.
    return array ? std::string(reinterpret_cast<const char*>(array->data), array->len)
                 : std::string();
}

// Walks the part tree depth first, so text and attachments gather in message order. It holds only
// references, so the message must outlive it.
class PartReader {
public:
    PartReader(const GMime& g, ReadableMessage& message) : g_(g), message_(message) {}

    void read(GMimeObject* object)
    {
        if (!object)
            return;
        if (is_a(g_, object, g_.multipart_type())) {
            auto* multipart = reinterpret_cast<GMimeMultipart*>(object);
            const int count = g_.part_count(multipart);
            for (int i = 0; i < count; ++i)
                read(g_.part_at(multipart, i));
            return;
        }
        // The part is listed even when it holds no message, with empty bytes.
        if (is_a(g_, object, g_.message_part_type())) {
            // A message attached is saved as the message it is.
            auto* attached = g_.attached_message(reinterpret_cast<GMimeMessagePart*>(object));
            std::string bytes;
            if (attached)
                bytes = written(g_, [&](GMimeStream* stream) {
                    g_.write_object(reinterpret_cast<GMimeObject*>(attached), nullptr, stream);
                });
            message_.attachments.push_back({name_of(object), "message/rfc822", std::move(bytes)});
            return;
        }
        if (!is_a(g_, object, g_.part_type()))
            return;
        auto* part = reinterpret_cast<GMimePart*>(object);
        // Text marked as an attachment skips this branch, and so does not run into the body. Other
        // text subtypes, such as text/calendar, enter it but fall through to the attachments.
        if (is_a(g_, object, g_.text_part_type()) && !g_.is_attachment(part)) {
            GMimeContentType* type = g_.content_type(object);
            const bool plain = g_.is_type(type, "text", "plain");
            if (plain || g_.is_type(type, "text", "html")) {
                std::string& into = plain ? message_.text : message_.html;
                // Two plain parts "a" and "b" become "a\nb"; an empty earlier part leaves no
                // separator.
                if (!into.empty())
                    into += plain ? "\n" : "<hr>";
                into += take(g_, g_.part_text(reinterpret_cast<GMimeTextPart*>(object)));
                return;
            }
        }
        std::string bytes;
        // A part without content is still listed, with empty bytes.
        if (GMimeDataWrapper* content = g_.part_content(part))
            bytes = written(g_, [&](GMimeStream* stream) { g_.decode_content(content, stream); });
        message_.attachments.push_back({name_of(object), type_of(object), std::move(bytes)});
    }

private:
    std::string name_of(GMimeObject* object) const
    {
        // Only a GMimePart is asked for a file name; the cast below would be wrong for other
        // objects, which get an empty name.
        if (!is_a(g_, object, g_.part_type()))
            return {};
        const char* name = g_.file_name(reinterpret_cast<GMimePart*>(object));
        return name ? name : "";
    }

    std::string type_of(GMimeObject* object) const
    {
        return take(g_, g_.mime_type(g_.content_type(object)));
    }

    const GMime& g_;
    ReadableMessage& message_;
};

} // namespace

ReadableMessage read_message(std::string_view message)
{
    const GMime& g = gmime();
    ReadableMessage readable;
    // A marker or From_ line first is no header.
    std::string_view first_line;
    // "From a\r\nTo: b" gives the first line "From a" and leaves "To: b". Without a line end the
    // whole message is the first line and nothing remains to parse.
    if (message.starts_with("From ")) {
        const std::size_t end = message.find('\n');
        first_line = message.substr(0, end);
        message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    }
    if (!first_line.empty() && first_line.back() == '\r')
        first_line.remove_suffix(1);
    BlockEnd ended = BlockEnd::open;
    const std::size_t block = header_block_length(message, ended);
    readable.headers = read_headers(message.substr(0, block), first_line, ended == BlockEnd::limit);

    const auto stream = owned(g, g.memory_stream_of(message.data(), message.size()));
    const auto parser = owned(g, g.new_parser(stream.get()));
    const auto parsed = owned(g, g.parse_message(parser.get(), g.options));
    // When parsing yields nothing, the headers read above are still returned, with no text or
    // attachments.
    if (parsed)
        PartReader(g, readable).read(g.message_body(parsed.get()));
    return readable;
}

} // namespace sifterly
