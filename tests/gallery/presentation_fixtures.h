/*
 * Builds the input files for the presentation tests in memory and writes them to disk. For a PDF,
 * page layouts become object bodies, which are then numbered and indexed by byte offset; for a
 * PPTX, slide texts become XML parts, which are then packed in the given order. Text goes into
 * both formats without escaping, so callers must pass text that is already valid there. Object
 * numbers, relationship ids and entry positions follow from the order of insertion, and tests rely
 * on that order when they alter single parts.
 */
#pragma once
// Presentation files made by the tests: small PDFs with text on chosen page boxes, and ZIP
// archives (PPTX packages) of chosen entries.
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvale::testing {

// Sizes are in points, and the default is A4 portrait. Since lines comes first, a braced list such
// as {{"a", "b"}} sets the text and leaves the rest at its defaults.
struct PdfPageLayout {
  std::vector<std::string> lines;  // ASCII text lines, one below the other
  double width = 595;
  double height = 842;
  // Degrees; the PDF format allows multiples of 90.
  int rotate = 0;
};

// The objects numbered from 1 (the first is the catalog), with a correct cross-reference table.
inline std::string pdf_document(const std::vector<std::string>& objects, const std::string& lead = "") {
  // The lead counts towards every offset because it is already in the output. With 100 blanks in
  // front and the 9-byte header, object 1 starts at 109.
  std::string out = lead + "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Must be taken before the object is appended, since the table points at the start of "N 0
    // obj".
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // One more than the objects, because entry 0 is the head of the free list.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry has to be exactly 20 bytes, including the blank before the line break, because
    // readers find entry n by multiplying.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A PDF with one page per layout, Helvetica text, a correct cross-reference table.
inline std::string pdf_bytes(const std::vector<PdfPageLayout>& pages, const std::string& lead = "") {
  std::vector<std::string> objects;
  std::string kids;
  // Objects 1 to 3 are catalog, page tree and font. Each page then takes two numbers, so page i is
  // object 4 + 2i and its content 5 + 2i; two pages give the kids "4 0 R 6 0 R ".
  const std::size_t first_page = 4;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  // The order of these three insertions fixes their numbers, which the references 2 0 R and 3 0 R
  // below repeat literally.
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPageLayout& page = pages[i];
    // The first baseline lies 80 points below the top edge, at 762 on the default page.
    std::string content = "BT /F1 24 Tf 50 " + std::to_string(static_cast<int>(page.height) - 80) + " Td ";
    // Td moves relative to the start of the current line, so each step goes down 40 points and
    // returns to the same left edge.
    for (const auto& line : page.lines) content += "(" + line + ") Tj 0 -40 Td ";
    content += "ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(page.width) + " " +
                      std::to_string(page.height) + "] /Rotate " + std::to_string(page.rotate) +
                      " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(first_page + 2 * i + 1) +
                      " 0 R >>");
    // The length covers the content alone, not the line break before endstream.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  return pdf_document(objects, lead);
}

// Replaces an existing file; the folder must exist. The stream closes on return, so the bytes are
// there for a process started next.
inline void write_fixture(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened gives an empty string. Binary mode keeps NUL bytes and line ends as
// they are.
inline std::string fixture_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same PDF encrypted with a user password (through qpdf, a test tool).
inline void encrypt_pdf(const std::filesystem::path& plain, const std::filesystem::path& locked,
                        const std::string& password) {
  // The single quotes protect blanks, but a quote within the password or a path would end the
  // argument early. The owner password differs from the user password, so the tests open the file
  // with the user one.
  std::string command = "qpdf --encrypt '" + password + "' 'owner-" + password + "' 256 -- '" + plain.string() +
                        "' '" + locked.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("qpdf failed");
}

struct ZipEntrySpec {
  std::string name;
  std::string data;
};

// A deflated ZIP of the entries in order (repeated names allowed only through raw edits).
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  std::filesystem::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    // The final 0 means libzip borrows the data without taking ownership and reads it only on
    // closing, so the entries must live until then.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    if (zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add failed");
  }
  // Compression and writing happen here, so most write errors only show up at this point.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline const char* const PPTX_CONTENT_TYPES = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
inline const char* const PPTX_P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline const char* const PPTX_R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const PPTX_A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A slide whose paragraphs are given as lists of runs.
inline std::string pptx_slide(const std::vector<std::vector<std::string>>& paragraphs) {
  // Each inner list is one paragraph, so {"Ama", "zing"} makes a single word split over two runs.
  std::string body;
  for (const auto& runs : paragraphs) {
    body += "<a:p>";
    for (const auto& run : runs) body += "<a:r><a:t>" + run + "</a:t></a:r>";
    body += "</a:p>";
  }
  return std::string("<?xml version=\"1.0\"?><p:sld xmlns:p=\"") + PPTX_P_NS + "\" xmlns:a=\"" + PPTX_A_NS +
         "\"><p:cSld><p:spTree><p:sp><p:txBody>" + body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// The presentation part listing relationship ids in order, and the relationships part.
inline std::string pptx_presentation(const std::vector<std::string>& ids, const std::string& p_ns = PPTX_P_NS) {
  std::string list;
  // 256 is the lowest slide id the format allows.
  int n = 256;
  for (const auto& id : ids) list += "<p:sldId id=\"" + std::to_string(n++) + "\" r:id=\"" + id + "\"/>";
  return "<?xml version=\"1.0\"?><p:presentation xmlns:p=\"" + p_ns + "\" xmlns:r=\"" + PPTX_R_NS +
         "\"><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>";
}

// type_suffix is the end of the relationship type's URI, such as "slide" or "slideLayout".
struct PptxRelationship {
  std::string id, type_suffix, target;
};
inline std::string pptx_relationships(const std::vector<PptxRelationship>& relationships) {
  std::string out = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& r : relationships)
    out += "<Relationship Id=\"" + r.id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           r.type_suffix + "\" Target=\"" + r.target + "\"/>";
  return out + "</Relationships>";
}

// A package of slides in the given entry order, listed in the presentation as `order` (indexes).
inline std::vector<ZipEntrySpec> pptx_entries(const std::vector<std::string>& slides, const std::vector<int>& order) {
  // Fixed positions: content types at 0, presentation at 1, relationships at 2, then the slides,
  // so the last entry is the last slide.
  std::vector<ZipEntrySpec> entries = {{"[Content_Types].xml", PPTX_CONTENT_TYPES}};
  std::vector<std::string> ids;
  std::vector<PptxRelationship> relationships;
  for (std::size_t i = 0; i < slides.size(); ++i)
    relationships.push_back({"rId" + std::to_string(i + 1), "slide", "slides/slide" + std::to_string(i + 1) + ".xml"});
  // Indexes start at 0 and ids at 1: the order {2, 0, 1} lists rId3, rId1, rId2, while the slide
  // parts stay in their original places.
  for (int index : order) ids.push_back("rId" + std::to_string(index + 1));
  entries.push_back({"ppt/presentation.xml", pptx_presentation(ids)});
  entries.push_back({"ppt/_rels/presentation.xml.rels", pptx_relationships(relationships)});
  for (std::size_t i = 0; i < slides.size(); ++i)
    entries.push_back({"ppt/slides/slide" + std::to_string(i + 1) + ".xml", slides[i]});
  return entries;
}

}  // namespace corvale::testing
