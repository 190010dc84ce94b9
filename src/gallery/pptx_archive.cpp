/*
 * Opens a ZIP package read-only, checks its directory, and reads entries and XML parts from it.
 * Callers take the map from checked_entries first, then pass its records to read or the whole map
 * to _pptx_xml_root. The sizes and checksums in that map are what the data is later held to.
 */
#include "gallery/pptx_archive.h"

#include <set>
#include <zip.h>
#include <zlib.h>

namespace corvale::gallery {

ZipReader::ZipReader(const std::string& path) {
  int error = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!archive_) throw ZipReadError("not a readable ZIP archive");
}

ZipReader::~ZipReader() {
  // Discarding closes the archive without writing anything back.
  if (archive_) zip_discard(archive_);
}

ZipEntryMap ZipReader::checked_entries() const {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  if (count < 0) throw ZipReadError("unreadable ZIP directory");
  if (count > PPTX_MAX_ENTRIES) throw ValueError("ZIP 文件数量过多");
  ZipEntryMap entries;
  std::uint64_t total = 0;
  bool repeated = false;
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
      throw ZipReadError("unreadable ZIP entry");
    // A missing size or checksum is recorded as 0, so an entry that does hold data then fails the
    // size test in read.
    ZipEntryInfo info{index, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0};
    total += info.size;
    if (!entries.emplace(stat.name, info).second) repeated = true;
  }
  // Raised after the loop, so an unreadable entry is reported ahead of a repeated name, and a
  // repeated name ahead of the total size.
  if (repeated) throw ValueError("ZIP 包含重复文件");
  if (total > PPTX_MAX_UNCOMPRESSED) throw ValueError("ZIP 解压后体积过大");
  return entries;
}

std::string ZipReader::read(const ZipEntryInfo& entry) const {
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(entry.index), 0);
  if (!file) throw ZipReadError("unreadable ZIP entry");
  // One byte more than declared shows an entry whose data is longer than its directory says.
  std::string data(static_cast<std::size_t>(entry.size) + 1, '\0');
  std::size_t filled = 0;
  bool failed = false;
  while (filled < data.size()) {
    zip_int64_t got = zip_fread(file, data.data() + filled, data.size() - filled);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  zip_fclose(file);
  // With 5 bytes declared, 7 bytes of data stop the loop at 6 and 3 bytes stop it at 3; both
  // differ from 5 and are refused.
  if (failed || filled != entry.size) throw ZipReadError("damaged ZIP entry");
  data.resize(filled);
  uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size());
  if (static_cast<std::uint32_t>(crc) != entry.crc) throw ZipReadError("ZIP entry checksum mismatch");
  return data;
}

XmlPart _pptx_xml_root(const ZipReader& archive, const ZipEntryMap& entries, const std::string& member,
                       std::uint64_t maximum) {
  auto found = entries.find(member);
  if (found == entries.end()) throw ValueError("缺少 " + member);
  // Judged by the declared size, before anything is inflated; read then holds the data to that
  // size.
  if (found->second.size > maximum) throw ValueError("PPTX XML 文件过大");
  std::string bytes = archive.read(found->second);
  XmlPart part{std::make_unique<pugi::xml_document>()};
  // The default flags drop a DOCTYPE silently. parse_doctype keeps it as a node, which the loop
  // below needs in order to refuse it.
  pugi::xml_parse_result parsed =
      part.document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
  if (!parsed) throw XmlParseError(parsed.description());
  for (pugi::xml_node node = part.document->first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_doctype) throw XmlParseError("document type declarations are not accepted");
  if (!part.root()) throw XmlParseError("no root element");
  return part;
}

}  // namespace corvale::gallery
