/*
 * Inflates a gzip member through zlib, 64 KiB of output at a time, then checks how the stream
 * ended.
 */
#include "support/gzip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace corvale {

std::string gunzip(const std::string& data) {
  z_stream stream{};
  // Adding 16 to the window size of 15 makes zlib expect a gzip header and trailer.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  // Input that stops early yields Z_BUF_ERROR, which ends the loop.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  EXPECT_EQ(result, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "one member, nothing after it";
  inflateEnd(&stream);
  return out;
}

}  // namespace corvale
