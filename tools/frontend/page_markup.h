#pragma once
// How the frontend build reads page markup: a tolerant HTML tokenizer that reports start
// tags, text and end tags (never inferring an end tag HTML lets authors omit), and the
// inspector that collects ids, visible text and user-facing attribute values from it,
// passing over script, style and every element marked "data-i18n-skip".
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale::frontend {

using HtmlAttribute = std::pair<std::string, std::optional<std::string>>;  // value absent when bare

// Converts named, decimal and hexadecimal character references as a browser does.
std::string html_unescape(std::string_view text);

class HtmlTokenizer {
 public:
  virtual ~HtmlTokenizer() = default;
  // Gives the whole text and closes: text still held back at the end is reported too.
  void feed_all(std::string_view text);

  // Names arrive in lower case; attribute values without quotes, references converted.
  virtual void handle_starttag(const std::string& tag, const std::vector<HtmlAttribute>& attrs);
  virtual void handle_endtag(const std::string& tag);
  virtual void handle_data(const std::string& data);

 private:
  void flush_text();
  std::size_t parse_starttag(std::size_t pos);
  std::size_t parse_endtag(std::size_t pos);
  std::size_t skip_markup(std::size_t pos);

  std::string_view text_;
  std::string pending_;      // raw text not yet reported
  std::string cdata_elem_;   // "script" or "style" while inside one
};

inline const std::set<std::string, std::less<>> TRANSLATABLE_ATTRIBUTES{"placeholder", "aria-label", "alt", "label",
                                                                         "title"};

// Collects the ids and the visible text that the build-time checks of a page need.
class _FrontendHTMLInspector : public HtmlTokenizer {
 public:
  std::vector<std::string> ids;
  std::vector<std::string> text;
  std::vector<std::string> attributes;

  void handle_starttag(const std::string& tag, const std::vector<HtmlAttribute>& attrs) override;
  void handle_data(const std::string& data) override;
  void handle_endtag(const std::string& tag) override;

 private:
  bool ignored() const { return !_translation_stack.empty() && _translation_stack.back().second; }
  std::vector<std::pair<std::string, bool>> _translation_stack;
};

_FrontendHTMLInspector _inspect_html(std::string_view text);

}  // namespace corvale::frontend
