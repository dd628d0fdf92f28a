#pragma once

// Inside the header reader: GMime, and the GLib it brings, loaded by name
// when first needed.

#include <gmime/gmime.h>

#include <string>

namespace sifterly {

// GMime and the GLib it brings take longer to load than the whole of a
// count, so they are loaded only when a split reads headers.
struct GMime {
    decltype(&g_mime_init) init = nullptr;
    decltype(&g_mime_parser_options_get_default) default_options = nullptr;
    decltype(&g_mime_utils_header_decode_text) decode_text = nullptr;
    decltype(&g_mime_utils_header_decode_date) decode_date = nullptr;
    decltype(&internet_address_list_parse) parse_addresses = nullptr;
    decltype(&internet_address_list_length) address_count = nullptr;
    decltype(&internet_address_list_get_address) address = nullptr;
    decltype(&internet_address_get_name) address_name = nullptr;
    decltype(&internet_address_mailbox_get_addr) mailbox_address = nullptr;
    decltype(&internet_address_group_get_members) group_members = nullptr;
    decltype(&internet_address_group_get_type) group_type = nullptr;
    decltype(&g_type_check_instance_is_a) is_a = nullptr;
    decltype(&g_mime_encoding_base64_decode_step) base64_decode = nullptr;
    decltype(&g_mime_encoding_quoted_decode_step) quoted_decode = nullptr;
    decltype(&g_base64_encode) base64_encode = nullptr;
    decltype(&g_object_unref) unref = nullptr;
    decltype(&g_date_time_to_unix) to_unix = nullptr;
    decltype(&g_date_time_unref) unref_date = nullptr;
    decltype(&g_free) free = nullptr;
    decltype(&g_utf8_validate) validate = nullptr;
    decltype(&g_utf8_casefold) casefold = nullptr;
    decltype(&g_utf8_normalize) normalize = nullptr;
    GMimeParserOptions* options = nullptr;
};

// The library, loaded on the first call. Throws HeaderReaderMissing.
const GMime& gmime();

// Takes a string that GLib allocated.
std::string take(const GMime& g, char* text);

} // namespace sifterly
