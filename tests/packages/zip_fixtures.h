/*
 * Builds a ZIP archive in memory and writes it to a path in one go. For each entry a local header
 * and its data go to the body and a matching central header to the directory; the body, the
 * directory and an end record are then joined. Nothing is checked for consistency, so a false size
 * or a repeated name reaches the reader exactly as the test gave it.
 */
#pragma once
// ZIP files written byte by byte by the tests, so that an archive can declare what its data does
// not hold: sizes above the real ones, repeated names, deflated entries, thousands of entries.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace corvale::testing {

struct ZipEntry {
  ZipEntry(std::string entry_name, std::string bytes, std::optional<std::uint32_t> declared = std::nullopt,
           bool deflated = false)
      : name(std::move(entry_name)), data(std::move(bytes)), declared_size(declared), deflate(deflated) {}
  std::string name;
  std::string data;
  std::optional<std::uint32_t> declared_size;  // the real size when absent
  bool deflate;
};

// Low byte first, as ZIP requires: 0x0800 becomes 00 08. Higher bits are dropped.
inline void _put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void _put32(std::string& out, std::uint32_t value) {
  _put16(out, value & 0xFFFF);
  _put16(out, value >> 16);
}

inline std::string _raw_deflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits give raw deflate data without the zlib header and trailer, the form a ZIP
  // entry holds.
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The buffer covers the worst case, so the single Z_FINISH call below can take the whole input.
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Names are flagged as UTF-8; sizes and checksums are those of the data unless declared.
inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string body, directory;
  for (const ZipEntry& entry : entries) {
    std::string stored = entry.deflate ? _raw_deflate(entry.data) : entry.data;
    // The checksum covers the data before compression, also for deflated entries.
    auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
                                                 static_cast<uInt>(entry.data.size())));
    std::uint32_t size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    std::uint32_t method = entry.deflate ? 8 : 0;
    // Taken before the local header is appended, so it is the position the central header must
    // point to.
    auto offset = static_cast<std::uint32_t>(body.size());
    auto header = [&](std::string& out, bool central) {
      _put32(out, central ? 0x02014b50 : 0x04034b50);
      if (central) _put16(out, 20);
      _put16(out, 20);
      _put16(out, 0x0800);
      _put16(out, method);
      _put32(out, 0);
      _put32(out, crc);
      // The packed size is the real one even when the full size is declared falsely, so a reader
      // still finds the next entry.
      _put32(out, static_cast<std::uint32_t>(stored.size()));
      _put32(out, size);
      _put16(out, static_cast<std::uint32_t>(entry.name.size()));
      _put16(out, 0);
      if (central) {
        _put16(out, 0);
        _put16(out, 0);
        _put16(out, 0);
        _put32(out, 0);
        _put32(out, offset);
      }
      out += entry.name;
    };
    header(body, false);
    body += stored;
    header(directory, true);
  }
  std::string out = body + directory;
  _put32(out, 0x06054b50);
  _put16(out, 0);
  _put16(out, 0);
  _put16(out, static_cast<std::uint32_t>(entries.size()));
  _put16(out, static_cast<std::uint32_t>(entries.size()));
  _put32(out, static_cast<std::uint32_t>(directory.size()));
  // The directory starts where the body ends, so the body's size is its offset.
  _put32(out, static_cast<std::uint32_t>(body.size()));
  _put16(out, 0);
  return out;
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::ofstream(path, std::ios::binary) << zip_bytes(entries);
}

}  // namespace corvale::testing
