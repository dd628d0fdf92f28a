/*
 * Fills one table of function pointers from the GMime library and shares it with the whole header
 * reader. The first call of gmime() runs load(), which binds each name, checks that none is
 * missing, and only then initialises GMime and fetches its default parser options. Later calls
 * return the same table, so callers may keep the reference. Strings that the library allocates go
 * back through take(), which frees them with GLib's own function.
 */
#include "gmime_library.h"

#include "base/loaded_library.h"
#include "headers.h"
#include <mutex>

namespace sifterly {

namespace {

GMime load()
{
    LoadedLibrary library(SIFTERLY_GMIME_LIBRARY);
    GMime gmime;
    // Each string must name the function whose type its field was declared with. A field added to
    // GMime needs its own line here, or it stays null.
    library.bind("g_mime_init", gmime.init);
    library.bind("g_mime_parser_options_get_default", gmime.default_options);
    library.bind("g_mime_utils_header_decode_text", gmime.decode_text);
    library.bind("g_mime_utils_header_decode_date", gmime.decode_date);
    library.bind("internet_address_list_parse", gmime.parse_addresses);
    library.bind("internet_address_list_length", gmime.address_count);
    library.bind("internet_address_list_get_address", gmime.address);
    library.bind("internet_address_get_name", gmime.address_name);
    library.bind("internet_address_mailbox_get_addr", gmime.mailbox_address);
    library.bind("internet_address_group_get_members", gmime.group_members);
    library.bind("internet_address_group_get_type", gmime.group_type);
    library.bind("g_type_check_instance_is_a", gmime.is_a);
    library.bind("g_mime_encoding_base64_decode_step", gmime.base64_decode);
    library.bind("g_mime_encoding_quoted_decode_step", gmime.quoted_decode);
    library.bind("g_base64_encode", gmime.base64_encode);
    library.bind("g_object_unref", gmime.unref);
    library.bind("g_date_time_to_unix", gmime.to_unix);
    library.bind("g_date_time_unref", gmime.unref_date);
    library.bind("g_free", gmime.free);
    library.bind("g_utf8_validate", gmime.validate);
    library.bind("g_utf8_casefold", gmime.casefold);
    library.bind("g_utf8_normalize", gmime.normalize);
    library.bind("g_mime_stream_mem_new", gmime.new_memory_stream);
    library.bind("g_mime_stream_mem_new_with_buffer", gmime.memory_stream_of);
    library.bind("g_mime_stream_mem_get_byte_array", gmime.memory_bytes);
    library.bind("g_mime_parser_new_with_stream", gmime.new_parser);
    library.bind("g_mime_parser_construct_message", gmime.parse_message);
    library.bind("g_mime_message_get_mime_part", gmime.message_body);
    library.bind("g_mime_multipart_get_type", gmime.multipart_type);
    library.bind("g_mime_multipart_get_count", gmime.part_count);
    library.bind("g_mime_multipart_get_part", gmime.part_at);
    library.bind("g_mime_message_part_get_type", gmime.message_part_type);
    library.bind("g_mime_message_part_get_message", gmime.attached_message);
    library.bind("g_mime_part_get_type", gmime.part_type);
    library.bind("g_mime_text_part_get_type", gmime.text_part_type);
    library.bind("g_mime_object_get_content_type", gmime.content_type);
    library.bind("g_mime_content_type_get_mime_type", gmime.mime_type);
    library.bind("g_mime_content_type_is_type", gmime.is_type);
    library.bind("g_mime_part_is_attachment", gmime.is_attachment);
    library.bind("g_mime_part_get_filename", gmime.file_name);
    library.bind("g_mime_text_part_get_text", gmime.part_text);
    library.bind("g_mime_part_get_content", gmime.part_content);
    library.bind("g_mime_data_wrapper_write_to_stream", gmime.decode_content);
    library.bind("g_mime_object_write_to_stream", gmime.write_object);
    // Checked once after all the binds and before the first call through the table, so no null
    // pointer is called.
    if (!library.missing().empty())
        throw HeaderReaderMissing("cannot load GMime, which reads the headers: "
                                  + library.missing());
    // GMime must be initialised before any other of its functions is used, the default options
    // included.
    gmime.init();
    gmime.options = gmime.default_options();
    return gmime;
}

} // namespace

const GMime& gmime()
{
    static std::once_flag once;
    static GMime loaded;
    // Threads that arrive together wait for one load. If load() throws, the flag stays unset and
    // loaded is not assigned, so the next call tries again.
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

std::string take(const GMime& g, char* text)
{
    // Null becomes an empty string, so callers cannot tell the two apart.
    if (!text)
        return {};
    std::string taken(text);
    g.free(text);
    return taken;
}

void load_header_reader()
{
    gmime();
}

} // namespace sifterly
