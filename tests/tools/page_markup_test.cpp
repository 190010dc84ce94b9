/*
 * Feeds small pieces of HTML to _inspect_html and html_unescape and compares what comes back
 * exactly. The inspector's table follows the three lists that one call yields, ids, text and
 * translatable attributes, and above all where a region marked data-i18n-skip begins and ends. The
 * second table takes character references alone, with no markup around them.
 */
#include "page_markup.h"

#include <gtest/gtest.h>

namespace corvale::frontend {
namespace {

using Lists = std::vector<std::string>;

TEST(HtmlInspector, CollectsIdsTextAndAttributes) {
  struct Case {
    const char* name;
    const char* html;
    Lists ids, text, attributes;
  };
  // An open skipped element ends with its own end tag or with that of an element around it. In the
  // list row the second li nests in the first, so 乙 is skipped as well, and the end tag of ul
  // closes both before 丙.
  for (const Case& c : std::initializer_list<Case>{
           {"empty", "", {}, {}, {}},
           {"text before the first tag", "你好<p>世界</p>", {}, {"你好", "世界"}, {}},
           {"script and style are raw text",
            "<script id=s title=\"x\">var a = '<b id=\"no\">甲</b>';</script><style>p{}</style>乙",
            {"s"}, {"乙"}, {}},
           {"bare skip marker", "<div data-i18n-skip><p>甲</p></div>乙", {}, {"乙"}, {}},
           {"skip marker with a denying value", "<div data-i18n-skip=\"false\">甲</div>", {}, {}, {}},
           {"skipped element keeps its own attributes out but its id in",
            "<select id=s title=\"标题\" aria-label=\"标签\" data-i18n-skip></select>", {"s"}, {}, {}},
           {"inner end tag does not end the skipped region",
            "<div data-i18n-skip><span>甲</span>乙</div>丙", {}, {"丙"}, {}},
           {"end tag of an outer element closes what is left open",
            "<span data-i18n-skip><b>甲</span>乙</b>丙", {}, {"乙", "丙"}, {}},
           {"stray end tag changes nothing", "<div data-i18n-skip></p>甲</div>乙", {}, {"乙"}, {}},
           {"omitted end tags are not inferred", "<ul><li data-i18n-skip>甲<li>乙</ul>丙", {}, {"丙"}, {}},
           {"void element with the marker affects only itself",
            "<input placeholder=\"输入\" data-i18n-skip><input placeholder=\"搜索\">甲", {}, {"甲"}, {"搜索"}},
           {"self-closing element is closed at once", "<div data-i18n-skip/>甲", {}, {"甲"}, {}},
           {"references are converted", "<p>甲&amp;乙 &#x4E00;&#19968;&hellip;</p>&nbsp;&#160;", {}, {"甲&乙 一一…"}, {}},
           {"comments are never text", "<!-- 甲 --><!DOCTYPE html><?php 乙 ?>丙", {}, {"丙"}, {}},
           {"ids as written", "<a id=\"\"></a><a id></a><a id=\" \"></a><a id=x id=y></a><b id=x></b>", {" ", "y", "x"}, {}, {}},
           {"translatable attributes only, in order",
            "<img alt=\" 图 \" title=甲 title=乙 value=丙 data-x=丁 label=\" \" placeholder>",
            {}, {}, {"图", "甲", "乙"}},
           {"upper-case names", "<DIV ID=a TITLE=\"标题\">文字</DIV>", {"a"}, {"文字"}, {"标题"}},
           {"unclosed skipped element ignores the rest", "<div><p data-i18n-skip>甲</div>乙", {}, {"乙"}, {}},
       }) {
    SCOPED_TRACE(c.name);
    auto inspector = _inspect_html(c.html);
    // Of a repeated id the last value counts (id=x id=y gives y), while a repeated title gives
    // both values. A blank id is kept as written, but attribute values are trimmed and dropped
    // when nothing is left.
    EXPECT_EQ(inspector.ids, c.ids);
    EXPECT_EQ(inspector.text, c.text);
    EXPECT_EQ(inspector.attributes, c.attributes);
  }
}

TEST(HtmlUnescape, NamedDecimalAndHexadecimal) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The longest known name wins, even without its semicolon: &notin; is one sign, but &notit; is
  // read as &not followed by plain "it;". Zero, a surrogate and a number past U+10FFFF each become
  // U+FFFD.
  for (const Case& c : std::initializer_list<Case>{
           {"&lt;&gt;&quot;&apos;", "<>\"'"},
           {"&ampx", "&x"},
           {"&notin; &notit;", "∉ ¬it;"},
           {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"&#128;", "€"},
           {"&unknown; & &#;", "&unknown; & &#;"},
           {"&NewLine;", "\n"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(html_unescape(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvale::frontend
