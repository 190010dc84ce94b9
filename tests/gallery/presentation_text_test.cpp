/*
 * Checks how text is taken from PDF and PPTX files and brought into lines, along with the limits
 * and refusals on the way. The first tests call the helpers directly: normalising pages, decoding
 * the PDF password and wording the size limits. The others build real files in a temp folder and
 * run a whole extraction, comparing lines, page count, message and status. Cancel flag and active
 * limits are global state, so tests that change them must restore them, the flag in TearDown and
 * the limits through the token.
 */
#include <gtest/gtest.h>

#include "common/digest.h"
#include "core/records.h"
#include "gallery/pdf_text.h"
#include "gallery/pptx_text.h"
#include "gallery/presentation_target.h"
#include "gallery/presentation_text.h"
#include "presentation_fixtures.h"
#include "support/temp_dir.h"

namespace corvale::gallery {
namespace {

using testing::PdfPageLayout;
using testing::ZipEntrySpec;
using Lines = std::vector<std::string>;
using Pages = std::vector<std::optional<std::string>>;

TEST(PresentationText, NormalisesEachPageAndSeparatesPagesWithText) {
  struct Case {
    const char* name;
    Pages pages;
    Lines lines;
  };
  // Each string is one page. A run of blanks, tabs included, becomes a single space, and a
  // separator line appears only between pages that have text: of six pages, only "a" and "b" count
  // and give one empty line. The NUL row passes its length explicitly, because the string would
  // otherwise end at "x".
  for (const Case& c : std::initializer_list<Case>{
           {"blank runs", {"\tA B\v  C\f"}, {"A B C"}},
           {"CR LF pairs and a second page", {"a\r\nb", "c"}, {"a", "b", "", "c"}},
           {"a lone CR joins words", {"ab\rcd"}, {"abcd"}},
           {"NUL removed", {std::string("x\0y", 3)}, {"xy"}},
           {"ideographic space trimmed at the ends only", {"\u3000甲\u3000乙\u3000"}, {"甲\u3000乙"}},
           {"blank and missing pages leave no separator", {"", "a", " \n\t\n", std::nullopt, "b", ""}, {"a", "", "b"}},
       }) {
    SCOPED_TRACE(c.name);
    auto result = _normalize_presentation_text(c.pages);
    ASSERT_TRUE(result.lines) << result.error;
    EXPECT_EQ(*result.lines, c.lines);
  }
}

TEST(PresentationText, LineAndByteLimits) {
  std::string thousand;
  // Gives 1000 lines with text and as many empty ones. It passes, so blank lines within a page do
  // not count towards the limit of 1000.
  for (int i = 0; i < 1000; ++i) thousand += "l\n\n";
  EXPECT_TRUE(_normalize_presentation_text({thousand}).lines);
  // A second page with a single line is enough to go over.
  auto too_many = _normalize_presentation_text({thousand, "one more"});
  EXPECT_FALSE(too_many.lines);
  EXPECT_EQ(too_many.error, "提取文字不能超过 1000 行");
  // The refusal starts at exactly 1048576 bytes of text; one byte less still passes.
  EXPECT_TRUE(_normalize_presentation_text({std::string(1048575, 'x')}).lines);
  EXPECT_EQ(_normalize_presentation_text({std::string(1048576, 'x')}).error, "提取文字不能超过 1 MB");
}

TEST(PdfPassword, StrictPaddedBase64OfUtf8) {
  // The limit on length counts characters, and 256 is the largest that passes.
  const std::string ok256 = base64_encode(std::string(256, 'p'));
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> password;
    bool invalid;
  };
  // An absent or blank header means no password and is not an error, while anything malformed
  // gives no password and a message. The row of 256 four-byte characters reaches both limits at
  // once: 256 characters and 1024 bytes. In the leftover bits row, "x" stands one above the "w" of
  // the plain row, which sets a bit that the padding requires to be zero.
  for (const Case& c : std::initializer_list<Case>{
           {"absent", std::nullopt, std::nullopt, false},
           {"blank", "  \t", std::nullopt, false},
           {"plain", "cGFzcw==", "pass", false},
           {"blanks around the text ignored, inside the password kept", "  IHBhIHNz  ", " pa ss", false},
           {"256 characters", ok256, std::string(256, 'p'), false},
           {"257 characters", base64_encode(std::string(257, 'p')), std::nullopt, true},
           {"no padding", "cGFzcw", std::nullopt, true},
           {"inner blank", "cGFz cw==", std::nullopt, true},
           {"line break", "cGFz\ncw==", std::nullopt, true},
           {"url-safe alphabet", "-_-_", std::nullopt, true},
           {"invalid UTF-8", base64_encode("\xff\xfe"), std::nullopt, true},
           {"over 1024 bytes", base64_encode(std::string(1025, 'a')), std::nullopt, true},
           {"256 four-byte characters pass", base64_encode([] {
              std::string s;
              for (int i = 0; i < 256; ++i) s += "\U0001F600";
              return s;
            }()), [] {
              std::string s;
              for (int i = 0; i < 256; ++i) s += "\U0001F600";
              return s;
            }(), false},
           {"U+0000", base64_encode(std::string("a\0b", 3)), std::nullopt, true},
           {"non-zero leftover bits", "cGFzcx==", std::nullopt, true},
           {"not base64", "%%%", std::nullopt, true},
       }) {
    SCOPED_TRACE(c.name);
    PdfPassword decoded = _decode_pdf_password(c.header);
    EXPECT_EQ(decoded.password, c.password);
    EXPECT_EQ(decoded.error, c.invalid ? "PDF 密码格式无效" : "");
  }
}

TEST(PresentationLimits, LabelsAndTotalMessageFollowTheRequestLimits) {
  // Below 1024 the label is in MB; from there it is in whole GB, rounded down, so 1536 becomes "1
  // GB".
  for (auto [mb, text] : std::initializer_list<std::pair<std::int64_t, const char*>>{
           {256, "256 MB"}, {1023, "1023 MB"}, {1024, "1 GB"}, {1536, "1 GB"}, {2048, "2 GB"}})
    EXPECT_EQ(_lyrics_media_limit_label(mb), text);
  EXPECT_EQ(_presentation_total_size_error(), "转换后的图片总大小不能超过 1 GB");
  // The token carries the earlier limits. Without the reset below, later tests in this process
  // would run with the remote ones.
  LyricsMediaLimitsToken token = set_active_lyrics_media_limits(LYRICS_MEDIA_REMOTE_LIMITS);
  EXPECT_EQ(_presentation_total_size_error(), "转换后的图片总大小不能超过 256 MB");
  reset_active_lyrics_media_limits(token);
  // Shows that the reset brought back the local limits, not just some other set.
  EXPECT_EQ(ACTIVE_LYRICS_MEDIA_LIMITS.images, LYRICS_MEDIA_LOCAL_LIMITS.images);
}

class PdfTextTest : public ::testing::Test {
 protected:
  // Several tests leave the flag set when they end, which would cancel the next extraction.
  void TearDown() override { PRESENTATION_IMPORT_CANCEL.clear(); }
  // Each call writes a new numbered file, so a test can hold several PDFs at once.
  std::string pdf(const std::vector<PdfPageLayout>& pages, const std::string& lead = "") {
    std::string path = (dir.path() / ("f" + std::to_string(++counter) + ".pdf")).string();
    testing::write_fixture(path, testing::pdf_bytes(pages, lead));
    return path;
  }
  TempDir dir;
  int counter = 0;
};

TEST_F(PdfTextTest, PagesInOrderWithOneEmptyLineBetween) {
  auto result = extract_pdf_text(pdf({{{"a", "b"}}, {{"c"}}}));
  ASSERT_TRUE(result.lines) << result.error;
  EXPECT_EQ(*result.lines, (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.status, 200);
}

// Pages without text are a success with an empty list, not a refusal. The pages still count.
TEST_F(PdfTextTest, PagesWithoutTextGiveNoLines) {
  auto result = extract_pdf_text(pdf({{{}}, {{}}, {{}}}));
  ASSERT_TRUE(result.lines);
  EXPECT_TRUE(result.lines->empty());
  EXPECT_EQ(result.count, 3);
}

TEST_F(PdfTextTest, Refusals) {
  std::string empty = (dir.path() / "empty.pdf").string();
  testing::write_fixture(empty, "");
  std::string text = (dir.path() / "text.pdf").string();
  testing::write_fixture(text, "hello, no PDF here");
  // One page over the limit of 960; default layouts are enough, as only the number matters.
  std::vector<PdfPageLayout> many(961);
  struct Case {
    const char* name;
    std::string path;
    std::string error;
    int status;
    int count;
  };
  // With 1020 blanks in front, the five bytes "%PDF-" end at 1025, beyond the first 1024 bytes.
  // For too many pages, the refusal still reports the real count of 961.
  for (const Case& c : std::vector<Case>{
           {"empty file", empty, "PDF 文件无效或已损坏", 400, 0},
           {"not a PDF", text, "PDF 文件无效或已损坏", 400, 0},
           {"marker at 1020", pdf({{{"x"}}}, std::string(1020, ' ')), "PDF 文件无效或已损坏", 400, 0},
           {"961 pages", pdf(many), "PDF 最多只能包含 960 页", 400, 961},
       }) {
    SCOPED_TRACE(c.name);
    auto result = extract_pdf_text(c.path);
    EXPECT_FALSE(result.lines);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.count, c.count);
  }
  // A header that starts a little later, here after 100 bytes, is accepted.
  EXPECT_TRUE(extract_pdf_text(pdf({{{"x"}}}, std::string(100, ' '))).lines);
}

TEST_F(PdfTextTest, PasswordNeededWrongAndRight) {
  std::string plain = pdf({{{"secret"}}});
  std::string locked = (dir.path() / "locked.pdf").string();
  // Needs the qpdf program; the helper throws if it fails, which fails the test.
  testing::encrypt_pdf(plain, locked, "s3cret");
  // No password and a wrong one share status 422 and differ only in the message, so a caller has
  // to read the text to tell them apart.
  auto none = extract_pdf_text(locked);
  EXPECT_EQ(none.error, "PDF 需要密码");
  EXPECT_EQ(none.status, 422);
  auto wrong = extract_pdf_text(locked, "nope");
  EXPECT_EQ(wrong.error, "PDF 密码错误");
  EXPECT_EQ(wrong.status, 422);
  auto right = extract_pdf_text(locked, "s3cret");
  ASSERT_TRUE(right.lines) << right.error;
  EXPECT_EQ(*right.lines, Lines{"secret"});
}

TEST_F(PdfTextTest, CancelBeforeTheFirstPage) {
  std::string path = pdf({{{"a"}}, {{"b"}}});
  PRESENTATION_IMPORT_CANCEL.set();
  auto result = extract_pdf_text(path);
  EXPECT_EQ(result.error, "导入已停止");
  EXPECT_EQ(result.status, 409);
  // The pages are counted before the flag is looked at, so a cancelled import still knows there
  // are two.
  EXPECT_EQ(result.count, 2);
}

// Inherits the temp folder, the counter and the reset of the cancel flag. The PDF tests are bound
// to their own class and do not run again here.
class PptxTextTest : public PdfTextTest {
 protected:
  std::string pptx(const std::vector<ZipEntrySpec>& entries) {
    std::string path = (dir.path() / ("p" + std::to_string(++counter) + ".pptx")).string();
    testing::write_zip(path, entries);
    return path;
  }
};

TEST_F(PptxTextTest, SlidesInPresentationOrderRunsJoinedCellsAsLines) {
  // The drawing elements use the prefix x instead of a, so reading must go by namespace, not
  // prefix. The break that ends the second cell must not add an empty line.
  std::string table = std::string("<?xml version=\"1.0\"?><p:sld xmlns:p=\"") + testing::PPTX_P_NS +
                      "\"><p:cSld><x:tbl xmlns:x=\"" + testing::PPTX_A_NS +
                      "\"><x:tr><x:tc><x:txBody><x:p><x:r><x:t>cell 1</x:t></x:r></x:p></x:txBody></x:tc>"
                      "<x:tc><x:txBody><x:p><x:r><x:t>cell 2</x:t></x:r><x:br/></x:p></x:txBody></x:tc></x:tr>"
                      "</x:tbl></p:cSld></p:sld>";
  // The order {2, 0, 1} puts the third slide first. Its blanks are trimmed, the runs "Ama" and
  // "zing" join without a space, and the paragraph holding only blanks disappears.
  auto entries = testing::pptx_entries(
      {testing::pptx_slide({{"Ama", "zing"}, {"  "}}), table, testing::pptx_slide({{" third "}})}, {2, 0, 1});
  auto result = extract_pptx_text(pptx(entries));
  ASSERT_TRUE(result.lines) << result.error;
  EXPECT_EQ(*result.lines, (Lines{"third", "", "Amazing", "", "cell 1", "cell 2"}));
  EXPECT_EQ(result.count, 3);
}

TEST_F(PptxTextTest, TargetsResolveFromThePresentationFolder) {
  // The first three targets name the same part: relative to ppt/, from the package root, and with
  // dot segments to resolve. The other three are passed over: one differs in letter case, one has
  // another relationship type and one is empty.
  std::vector<ZipEntrySpec> entries = {
      {"[Content_Types].xml", testing::PPTX_CONTENT_TYPES},
      {"ppt/presentation.xml", testing::pptx_presentation({"rA", "rB", "rC", "rD", "rE", "rF"})},
      {"ppt/_rels/presentation.xml.rels",
       testing::pptx_relationships({{"rA", "slide", "slides/slide1.xml"},
                                    {"rB", "slide", "/ppt/slides/slide1.xml"},
                                    {"rC", "slide", "../ppt/slides/./slide1.xml"},
                                    {"rD", "slide", "slides/Slide1.xml"},
                                    {"rE", "slideLayout", "slides/slide1.xml"},
                                    {"rF", "slide", ""}})},
      {"ppt/slides/slide1.xml", testing::pptx_slide({{"one"}})}};
  std::string path = pptx(entries);
  ZipReader archive(path);
  // A part listed three times is returned three times; repeated slides are not merged.
  EXPECT_EQ(_pptx_slide_members(archive, archive.checked_entries()),
            (Lines{"ppt/slides/slide1.xml", "ppt/slides/slide1.xml", "ppt/slides/slide1.xml"}));
}

TEST_F(PptxTextTest, Refusals) {
  std::string not_zip = (dir.path() / "plain.pptx").string();
  testing::write_fixture(not_zip, "not a zip at all");
  // A valid package with one slide, which the variants below change in a single place by entry
  // position.
  auto base = testing::pptx_entries({testing::pptx_slide({{"x"}})}, {0});
  auto without = [&](const std::string& name) {
    std::vector<ZipEntrySpec> kept;
    for (const auto& e : base)
      if (e.name != name) kept.push_back(e);
    return kept;
  };
  auto with_slide = [&](const std::string& slide) {
    auto changed = base;
    // With a single slide, the last entry is that slide.
    changed.back().data = slide;
    return changed;
  };
  auto strict = base;
  strict[1].data = testing::pptx_presentation({"rId1"}, "http://purl.oclc.org/ooxml/presentationml/main");
  auto big_presentation = base;
  // Pads the part to 4194305 bytes, one over the limit. White space after the root element is
  // legal XML, so only the size can cause the refusal.
  big_presentation[1].data += std::string(4194304 - big_presentation[1].data.size() + 1, ' ');
  auto doctype_presentation = base;
  // The XML declaration is 21 characters long. It is cut off and written again in front, because
  // the DOCTYPE has to come between it and the root element.
  doctype_presentation[1].data = "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x \"y\">]>" +
                                 doctype_presentation[1].data.substr(21);
  struct Case {
    const char* name;
    std::vector<ZipEntrySpec> entries;
    std::string error;
    int status;
    int count;
  };
  const char* failed = "提取 PPTX 文字失败，请确认文件可以正常打开";
  // Faults in the package or the presentation part give 400 and count 0, since no slides are known
  // yet. Faults within a slide give 422 and count 1, because the slide list had already been read.
  for (const Case& c : std::vector<Case>{
           {"no content types", without("[Content_Types].xml"), "PPTX 文件无效或已损坏", 400, 0},
           {"no relationships", without("ppt/_rels/presentation.xml.rels"), "PPTX 文件没有幻灯片", 400, 0},
           {"strict namespaces", strict, "PPTX 文件没有幻灯片", 400, 0},
           {"presentation part over 4 MiB", big_presentation, "PPTX 文件无效或已损坏", 400, 0},
           {"presentation part with a DOCTYPE", doctype_presentation, "PPTX 文件无效或已损坏", 400, 0},
           {"cut-off slide", with_slide(testing::pptx_slide({{"x"}}).substr(0, 80)), failed, 422, 1},
           {"slide with a DOCTYPE", with_slide("<!DOCTYPE x SYSTEM \"file:///etc/passwd\"><x/>"), failed, 422, 1},
       }) {
    SCOPED_TRACE(c.name);
    auto result = extract_pptx_text(pptx(c.entries));
    EXPECT_FALSE(result.lines);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.count, c.count);
  }
  EXPECT_EQ(extract_pptx_text(not_zip).error, "PPTX 文件无效或已损坏");
  // Exactly 4 MiB passes.
  auto at_limit = base;
  at_limit[1].data += std::string(4194304 - at_limit[1].data.size(), ' ');
  EXPECT_TRUE(extract_pptx_text(pptx(at_limit)).lines);
}

TEST_F(PptxTextTest, SlideLimitAndDeclaredSlideSizeComeBeforeAnySlideIsRead) {
  // One more than the 240 slides the remote limits allow, but within the local ones.
  std::vector<std::string> slides(241, testing::pptx_slide({{"s"}}));
  std::vector<int> order;
  for (int i = 0; i < 241; ++i) order.push_back(i);
  std::string many = pptx(testing::pptx_entries(slides, order));
  LyricsMediaLimitsToken token = set_active_lyrics_media_limits(LYRICS_MEDIA_REMOTE_LIMITS);
  auto remote = extract_pptx_text(many);
  // The limits go back before the results are checked, so the same file can then be read in full
  // under the local limits.
  reset_active_lyrics_media_limits(token);
  EXPECT_EQ(remote.error, "PPTX 最多只能包含 240 页");
  EXPECT_EQ(remote.count, 241);
  EXPECT_TRUE(extract_pptx_text(many).lines);

  // Two slides declaring 16 MiB + 1 byte together, with the cancel flag set: the size refusal wins.
  std::string half(16777216, ' ');
  // Two times 16777216 blanks, the first slide's XML and one extra byte bring the declared sizes
  // to more than 32 MiB together.
  std::string big = pptx(testing::pptx_entries({testing::pptx_slide({{"a"}}) + half, half + "x"}, {0, 1}));
  // Both extractions below run with the flag set. The first still reports the size, so that check
  // comes before the first look at the flag.
  PRESENTATION_IMPORT_CANCEL.set();
  auto oversized = extract_pptx_text(big);
  EXPECT_EQ(oversized.error, "PPTX 文字内容过大");
  EXPECT_EQ(oversized.count, 2);
  // This file passes the slide and size checks under the local limits, so the cancel is what stops
  // it. It also proves the flag was in force for the call before.
  auto cancelled = extract_pptx_text(many);
  EXPECT_EQ(cancelled.error, "导入已停止");
  EXPECT_EQ(cancelled.status, 409);
}

}  // namespace
}  // namespace corvale::gallery
