/*
 * Reads the text of a PPTX package slide by slide and returns it as cleaned lyric lines, or as a
 * refusal with an HTTP status. The presentation part gives the slide order as relationship ids,
 * the relationships part turns those ids into targets, and the targets become archive entry names.
 * The extractor checks the number and declared sizes of those entries before it parses a slide,
 * then passes one text per slide to the shared cleaning. Package structure that cannot be read
 * gives 400, and a slide that cannot be read gives 422.
 */
#include "gallery/pptx_text.h"

#include <map>

#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"

namespace corvale::gallery {

namespace {

constexpr std::uint64_t _PRESENTATION_PART_MAX = 4194304;
// Elements are matched by these namespace URIs and not by prefix, so a file may bind them to other
// prefixes than the usual ones.
constexpr const char* _PRESENTATION_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* _RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* _DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// The relationship id of a slide id element: its "id" attribute in the relationships namespace.
std::string _slide_relationship_id(pugi::xml_node slide_id) {
  for (pugi::xml_attribute attribute : slide_id.attributes()) {
    // A slide id element carries a plain numeric id next to the prefixed one, so an attribute
    // without a prefix must not match. A declaration such as xmlns:id also splits to the local
    // name "id", hence the xmlns test.
    auto [prefix, local] = xml_split_name(attribute.name());
    if (local == "id" && !prefix.empty() && prefix != "xmlns" &&
        attribute_namespace(slide_id, prefix) == _RELATIONSHIPS_NS)
      return attribute.value();
  }
  return "";
}

// "ppt/" joined with a relative target, "." and ".." resolved; a leading "/" means from the top.
std::string _slide_entry_name(const std::string& target) {
  if (starts_with(target, "/")) {
    std::size_t first = target.find_first_not_of('/');
    return first == std::string::npos ? std::string() : target.substr(first);
  }
  // For example, slides/slide1.xml gives ppt/slides/slide1.xml, and ../media/a.xml gives
  // media/a.xml. A ".." with nothing left to remove stays in the name.
  std::vector<std::string> segments;
  std::string path = "ppt/" + target;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." && !segments.empty() && segments.back() != "..") segments.pop_back();
    else segments.push_back(segment);
  }
  std::string joined;
  for (const auto& segment : segments) joined += (joined.empty() ? "" : "/") + segment;
  return joined;
}

std::string _slide_text(const XmlPart& slide) {
  std::string text;
  for_each_qualified_element(slide.root(), [&](pugi::xml_node node, const std::string& ns, const std::string& local) {
    if (ns != _DRAWING_NS || local != "p") return;
    std::string paragraph;
    for_each_qualified_element(node, [&](pugi::xml_node inner, const std::string& inner_ns, const std::string& inner_local) {
      if (inner_ns != _DRAWING_NS || inner_local != "t") return;
      // The text of one run can be split over several text and CDATA nodes, so the pieces are
      // joined. Runs are joined without a separator too: "Hel" and "lo" give "Hello".
      for (pugi::xml_node piece = inner.first_child(); piece; piece = piece.next_sibling())
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) paragraph += piece.value();
    });
    paragraph = trim(paragraph);
    if (paragraph.empty()) return;
    if (!text.empty()) text += '\n';
    text += paragraph;
  });
  return text;
}

}  // namespace

std::vector<std::string> _pptx_slide_members(const ZipReader& archive, const ZipEntryMap& entries) {
  // Without a relationships part the list is empty, which the extractor reports as a file with no
  // slides rather than as an invalid one.
  if (!entries.contains("ppt/_rels/presentation.xml.rels")) return {};
  XmlPart presentation = _pptx_xml_root(archive, entries, "ppt/presentation.xml", _PRESENTATION_PART_MAX);
  XmlPart relationships = _pptx_xml_root(archive, entries, "ppt/_rels/presentation.xml.rels", _PRESENTATION_PART_MAX);
  std::map<std::string, std::string> targets;
  for (pugi::xml_node child = relationships.root().first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // The test is on the end of the type, so one ending in /slideLayout or /notesSlide does not
    // match. If an Id occurs twice, the later target wins.
    if (ends_with(child.attribute("Type").value(), "/slide"))
      targets[child.attribute("Id").value()] = child.attribute("Target").value();
  }
  std::vector<std::string> members;
  for_each_qualified_element(presentation.root(), [&](pugi::xml_node node, const std::string& ns, const std::string& local) {
    if (ns != _PRESENTATION_NS || local != "sldId") return;
    auto target = targets.find(_slide_relationship_id(node));
    // Ids without a slide relationship, empty targets and names not in the archive are dropped
    // without an error, so the reported count covers the slides kept here.
    if (target == targets.end() || target->second.empty()) return;
    std::string name = _slide_entry_name(target->second);
    if (entries.contains(name)) members.push_back(name);
  });
  return members;
}

PresentationTextResult extract_pptx_text(const std::string& pptx_path) {
  const std::int64_t slide_limit = ACTIVE_LYRICS_MEDIA_LIMITS.images;
  std::unique_ptr<ZipReader> archive;
  ZipEntryMap entries;
  std::vector<std::string> members;
  try {
    archive = std::make_unique<ZipReader>(pptx_path);
    entries = archive->checked_entries();
    if (!entries.contains("[Content_Types].xml") || !entries.contains("ppt/presentation.xml"))
      return text_refusal(PPTX_INVALID, 400, 0);
    members = _pptx_slide_members(*archive, entries);
  } catch (const ValueError&) {
    return text_refusal(PPTX_INVALID, 400, 0);
  } catch (const ZipReadError&) {
    return text_refusal(PPTX_INVALID, 400, 0);
  } catch (const XmlParseError&) {
    return text_refusal(PPTX_INVALID, 400, 0);
  }
  if (members.empty()) return text_refusal("PPTX 文件没有幻灯片", 400, 0);
  int count = static_cast<int>(members.size());
  if (count > slide_limit)
    return text_refusal("PPTX 最多只能包含 " + std::to_string(slide_limit) + " 页", 400, count);
  std::uint64_t declared = 0;
  // at() cannot miss, because the member list holds only names found in entries. A part named
  // twice is added twice, as it is also read twice.
  for (const auto& member : members) declared += entries.at(member).size;
  if (declared > static_cast<std::uint64_t>(MAX_PRESENTATION_XML_BYTES)) return text_refusal("PPTX 文字内容过大", 400, count);
  std::vector<std::optional<std::string>> pages;
  for (const auto& member : members) {
    if (PRESENTATION_IMPORT_CANCEL.is_set()) return text_refusal("导入已停止", 409, count);
    try {
      pages.emplace_back(_slide_text(_pptx_xml_root(*archive, entries, member, MAX_PRESENTATION_XML_BYTES)));
    } catch (const ValueError&) {
      return text_refusal("提取 PPTX 文字失败，请确认文件可以正常打开", 422, count);
    } catch (const ZipReadError&) {
      return text_refusal("提取 PPTX 文字失败，请确认文件可以正常打开", 422, count);
    } catch (const XmlParseError&) {
      return text_refusal("提取 PPTX 文字失败，请确认文件可以正常打开", 422, count);
    }
  }
  archive.reset();
  return presentation_text_result(pages, count);
}

}  // namespace corvale::gallery
