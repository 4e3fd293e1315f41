#pragma once
// Content encodings of request bodies. Inflating is capped on its output, so a
// small compressed body cannot grow past the same limit as a plain one.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvexd::http {

// ASCII letters compare without regard to case, as header names and
// encoding tokens do.
bool iequals(std::string_view a, std::string_view b);

enum class Encoding { Identity, Gzip, Deflate, Unknown };

// From a Content-Encoding value ("" and "identity" are the plain body).
Encoding parse_encoding(std::string_view header);

enum class DecodeResult { Ok, TooLarge, Broken };

// Inflates a gzip or deflate body (zlib-wrapped or raw deflate) into *out,
// stopping as soon as the output would pass `limit` bytes.
DecodeResult inflate_body(std::string_view in, Encoding e, size_t limit, std::string* out);

// True when an Accept-Encoding value takes gzip (and does not refuse it with q=0).
bool accepts_gzip(std::string_view accept_encoding);
// The gzip form of a reply body.
std::string gzip_body(std::string_view in);

}  // namespace tarvexd::http
