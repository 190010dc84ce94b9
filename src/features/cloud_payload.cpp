/*
 * Turns an exported song into an upload record through a chain of checks, each returning its
 * refusal text at once. The song is fetched, its type and text are cleaned, and the bound parser
 * then shows whether the number of score blocks agrees with the claimed type. Only then are the
 * fields filled in and the hash computed.
 */
#include "features/cloud_payload.h"

#include "common/digest.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_client_state.h"

namespace corvale::features::cloud {

namespace {

std::string _clean_type(const Json& value) { return to_lower(trim(value_text(value))); }

Json _source_lines(const std::string& content) {
  // "\r\n" must be replaced first, or each pair would become two line breaks. "a\r\nb\r" gives the
  // lines "a", "b" and "".
  std::string text = replace_all(replace_all(content, "\r\n", "\n"), "\r", "\n");
  Json lines = Json::array();
  for (std::size_t start = 0;;) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool _all_blank(const Json& lines) {
  for (const Json& line : lines)
    if (!trim(line.get<std::string>()).empty()) return false;
  return true;
}

}  // namespace

int _score_count(const Json& node) {
  if (!node.is_object()) return 0;
  int count = member(node, "type") == Json("score") ? 1 : 0;
  const Json& children = member(node, "children");
  if (children.is_array())
    for (const Json& child : children) count += _score_count(child);
  return count;
}

namespace {

// The hash of a score's cleaned lines, or of "<type>\0<text>" for lyrics and sermons.
std::string _content_hash(const std::string& content_type, const Json& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += value_text(lines[i]);
  }
  // Trimming the joined text and adding one line feed makes the hash independent of blank lines at
  // either end.
  std::string normalized = trim(joined) + "\n";
  if (content_type == "score") return sha256_hex(normalized);
  // The type prefix gives the same text different hashes as lyrics and as sermon. The zero byte is
  // built with a count because a "\0" literal would append nothing.
  return sha256_hex(content_type + std::string(1, '\0') + normalized);
}

}  // namespace

PayloadResult _song_payload(const Json& song_id, const Json& expected_content_type, const Json& exported) {
  std::string expected = _clean_type(expected_content_type);
  // An empty expected type skips this check and the later comparison, so the song's own type is
  // accepted.
  if (!expected.empty() && !CONTENT_TYPE_SET.count(expected)) return {std::nullopt, "内容类型无效"};
  if (!_EXPORT_SONG || !_PARSE_LYRICS) return {std::nullopt, "云诗歌本机接口尚未初始化"};
  Json record = exported.is_null() ? _EXPORT_SONG(song_id) : exported;
  if (!record.is_object()) return {std::nullopt, "找不到要上传的内容"};
  // A record without a content type is treated as lyrics.
  std::string type = _clean_type(value_text(member(record, "contentType"), "lyrics"));
  if (!CONTENT_TYPE_SET.count(type)) return {std::nullopt, "内容类型无效"};
  if (!expected.empty() && expected != type) return {std::nullopt, "内容类型已改变，请重新打开菜单"};
  std::string name = cut_code_points(trim(value_text(member(record, "name"))), 160);
  Json lines = _source_lines(value_text(member(record, "content")));
  if (name.empty() || _all_blank(lines)) return {std::nullopt, "内容数据不完整"};
  ParsedLyrics parsed = _PARSE_LYRICS(name, lines);
  if (!parsed.error.empty()) return {std::nullopt, parsed.error};
  int scores = _score_count(parsed.tree);
  // A score needs at least one score block and the other types must have none, so lyrics
  // containing a single block are refused.
  if (type == "score" && scores <= 0) return {std::nullopt, "简谱未通过语法检查"};
  if (type != "score" && scores != 0) return {std::nullopt, "内容类型与正文不一致"};
  bool score = type == "score";
  Json payload;
  payload["format"] = score ? "corvale-server-jianpu" : "corvale-server-content";
  payload["formatVersion"] = 1;
  payload["contentType"] = type;
  payload["notationType"] = score ? Json("jianpu") : Json(nullptr);
  payload["syntaxVersion"] = _SYNTAX_VERSION;
  payload["name"] = name;
  payload["lines"] = lines;
  payload["scoreCount"] = scores;
  // For a score the hash covers the parser's cleaned lines, although "lines" carries the source
  // text. Edits that the parser's cleaning removes therefore leave the hash unchanged.
  payload["contentHash"] = _content_hash(type, score ? parsed.lines : lines);
  payload["clientVersion"] = _APP_VERSION;
  return {payload, ""};
}

}  // namespace corvale::features::cloud
