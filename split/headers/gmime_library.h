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
    // The message's parts, for the view of a message.
    decltype(&g_mime_stream_mem_new) new_memory_stream = nullptr;
    decltype(&g_mime_stream_mem_new_with_buffer) memory_stream_of = nullptr;
    decltype(&g_mime_stream_mem_get_byte_array) memory_bytes = nullptr;
    decltype(&g_mime_parser_new_with_stream) new_parser = nullptr;
    decltype(&g_mime_parser_construct_message) parse_message = nullptr;
    decltype(&g_mime_message_get_mime_part) message_body = nullptr;
    decltype(&g_mime_multipart_get_type) multipart_type = nullptr;
    decltype(&g_mime_multipart_get_count) part_count = nullptr;
    decltype(&g_mime_multipart_get_part) part_at = nullptr;
    decltype(&g_mime_message_part_get_type) message_part_type = nullptr;
    decltype(&g_mime_message_part_get_message) attached_message = nullptr;
    decltype(&g_mime_part_get_type) part_type = nullptr;
    decltype(&g_mime_text_part_get_type) text_part_type = nullptr;
    decltype(&g_mime_object_get_content_type) content_type = nullptr;
    decltype(&g_mime_content_type_get_mime_type) mime_type = nullptr;
    decltype(&g_mime_content_type_is_type) is_type = nullptr;
    decltype(&g_mime_part_is_attachment) is_attachment = nullptr;
    decltype(&g_mime_part_get_filename) file_name = nullptr;
    decltype(&g_mime_text_part_get_text) part_text = nullptr;
    decltype(&g_mime_part_get_content) part_content = nullptr;
    decltype(&g_mime_data_wrapper_write_to_stream) decode_content = nullptr;
    decltype(&g_mime_object_write_to_stream) write_object = nullptr;
    GMimeParserOptions* options = nullptr;
};

// The library, loaded on the first call. Throws HeaderReaderMissing.
const GMime& gmime();

// Takes a string that GLib allocated.
std::string take(const GMime& g, char* text);

} // namespace sifterly
