/*
 * Compresses and expands whole buffers in zlib format, reporting failures as ValueError.
 * Compression takes one call into a buffer sized in advance; inflation collects its output in
 * chunks, as the final size is not known.
 */
#include "common/zlib_stream.h"

#include <zlib.h>

#include "common/errors.h"

namespace corvale {

std::string zlib_compress(std::string_view bytes, int level) {
  // compressBound() gives the worst case. compress2() then replaces size with the length used, to
  // which the buffer is cut.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                     static_cast<uLong>(bytes.size()), level);
  if (rc != Z_OK) throw ValueError("zlib compression failed (" + std::to_string(rc) + ")");
  out.resize(size);
  return out;
}

std::string zlib_inflate(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw ValueError("zlib initialisation failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    // avail_out is what inflate() left unused, so a partly filled buffer adds just its new bytes.
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;  // input ended before the stream did
  }
  // The message and the count of unread bytes are taken before inflateEnd() releases the stream.
  std::string message = stream.msg ? stream.msg : "";
  std::size_t unused = stream.avail_in;
  inflateEnd(&stream);
  if (rc != Z_STREAM_END)
    throw ValueError("invalid zlib data" + (message.empty() ? std::string(rc == Z_BUF_ERROR ? ": incomplete stream" : "") : ": " + message));
  // The input must be exactly one stream; a second one appended to it is refused as well.
  if (unused != 0) throw ValueError("invalid zlib data: bytes after the end of the stream");
  return out;
}

}  // namespace corvale
