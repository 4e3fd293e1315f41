/*
 * Undoes the compression of request bodies and compresses replies with zlib, and reads the header
 * values that tell which applies. inflate_body picks the stream format and inflate_with runs it,
 * one 16 KiB buffer at a time. Each call sets up and ends its own z_stream, so calls share
 * nothing. inflate_body treats whatever is not Gzip as deflate, so a caller has to deal with
 * Identity and Unknown first.
 */
#include "server/http/content.h"

#include <zlib.h>

#include <cstring>

namespace tarvexd::http {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// window bits: 16 + MAX_WBITS reads gzip, MAX_WBITS a zlib stream, -MAX_WBITS raw deflate.
DecodeResult inflate_with(std::string_view in, int window_bits, size_t limit, std::string* out) {
  z_stream z;
  // Zeroed allocator fields make zlib use its default allocator; it reads them and the input
  // fields during init.
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, window_bits) != Z_OK) return DecodeResult::Broken;
  out->clear();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  DecodeResult result = DecodeResult::Broken;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof buf - z.avail_out;
    // Tested before appending, so *out never passes the limit. With a limit of 20000, a first full
    // buffer leaves 16384 bytes and a second full one would make 32768: TooLarge.
    if (out->size() + got > limit) {
      result = DecodeResult::TooLarge;
      break;
    }
    out->append(buf, got);
    if (rc == Z_STREAM_END) {
      // Bytes after the end of the stream are not part of any body we read.
      result = z.avail_in == 0 ? DecodeResult::Ok : DecodeResult::Broken;
      break;
    }
    if (rc != Z_OK || (got == 0 && z.avail_in == 0)) break;  // broken or cut short
  }
  inflateEnd(&z);
  // Output from a failed stream is dropped, so a caller sees either the whole body or nothing.
  if (result != DecodeResult::Ok) out->clear();
  return result;
}

}  // namespace

Encoding parse_encoding(std::string_view header) {
  std::string_view v = trim(header);
  if (v.empty() || iequals(v, "identity")) return Encoding::Identity;
  if (iequals(v, "gzip") || iequals(v, "x-gzip")) return Encoding::Gzip;
  if (iequals(v, "deflate")) return Encoding::Deflate;
  return Encoding::Unknown;
}

DecodeResult inflate_body(std::string_view in, Encoding e, size_t limit, std::string* out) {
  if (e == Encoding::Gzip) return inflate_with(in, 16 + MAX_WBITS, limit, out);
  // "deflate" should be a zlib stream, but some senders send raw deflate.
  DecodeResult r = inflate_with(in, MAX_WBITS, limit, out);
  // Only Broken is tried again, from the start of the input; TooLarge stands.
  if (r == DecodeResult::Broken) r = inflate_with(in, -MAX_WBITS, limit, out);
  return r;
}

bool accepts_gzip(std::string_view header) {
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = trim(header.substr(0, comma));
    // header moves on before any continue below, so a skipped item cannot loop forever.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view name = trim(item.substr(0, semi));
    if (!iequals(name, "gzip") && name != "*") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view param = trim(item.substr(semi + 1));
    // "q=0", "q=0.0", "q=0.000": refused.
    if (param.size() >= 3 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=' &&
        param.substr(2).find_first_not_of("0.") == std::string_view::npos)
      continue;
    return true;
  }
  return false;
}

std::string gzip_body(std::string_view in) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string(in);
  // deflateBound is the worst case for these settings, so one deflate call with Z_FINISH has room
  // for the whole stream; total_out then trims the string.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace tarvexd::http
