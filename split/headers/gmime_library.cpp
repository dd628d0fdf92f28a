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
    if (!library.missing().empty())
        throw HeaderReaderMissing("cannot load GMime, which reads the headers: "
                                  + library.missing());
    gmime.init();
    gmime.options = gmime.default_options();
    return gmime;
}

} // namespace

const GMime& gmime()
{
    static std::once_flag once;
    static GMime loaded;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

std::string take(const GMime& g, char* text)
{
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
