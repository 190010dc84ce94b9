#pragma once
// Reading a PowerPoint package: a ZIP archive judged by its central directory before any entry
// is inflated, entries read within their declared size and checked against their CRC, and XML
// parts parsed from their own bytes only (a part with a DOCTYPE is refused, so no entity or
// outside file is ever loaded).
#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

#include "common/errors.h"

struct zip;

namespace corvale::gallery {

// An archive or entry that cannot be read intact (not a ZIP, damaged data, CRC mismatch).
class ZipReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An XML part that does not parse (a DOCTYPE counts as not parsing).
class XmlParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipEntryInfo {
  std::int64_t index = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t crc = 0;
};
using ZipEntryMap = std::map<std::string, ZipEntryInfo>;

inline constexpr std::int64_t PPTX_MAX_ENTRIES = 10000;
inline constexpr std::uint64_t PPTX_MAX_UNCOMPRESSED = 1073741824;

class ZipReader {
 public:
  explicit ZipReader(const std::string& path);  // throws ZipReadError
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // The directory as an entry map; ValueError for too many entries, repeated names or too
  // large a declared total, in that order of tests.
  ZipEntryMap checked_entries() const;
  // The whole entry, never more than its declared size; ZipReadError when it is damaged.
  std::string read(const ZipEntryInfo& entry) const;

 private:
  ::zip* archive_ = nullptr;
};

// A parsed part whose element names are resolved through the xmlns declarations in scope.
struct XmlPart {
  std::unique_ptr<pugi::xml_document> document;
  pugi::xml_node root() const { return document->document_element(); }
};

// The part `member` parsed: ValueError("缺少 …") when missing, ValueError("PPTX XML 文件过大")
// when declared above `maximum` (equal passes), ZipReadError or XmlParseError otherwise.
XmlPart _pptx_xml_root(const ZipReader& archive, const ZipEntryMap& entries, const std::string& member,
                       std::uint64_t maximum);

// Visits every element below (and including) `top` in document order with its namespace name
// and local name, resolved from the xmlns declarations in scope. Iterative, so deep nesting
// cannot exhaust the stack.
template <class Visit>
void for_each_qualified_element(pugi::xml_node top, Visit&& visit);

// The namespace name of an attribute's prefix at `element`, empty for an unprefixed attribute.
std::string attribute_namespace(pugi::xml_node element, const std::string& prefix);

}  // namespace corvale::gallery

#include "gallery/pptx_xml_walk.h"
