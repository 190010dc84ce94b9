#pragma once
// The GET routes of the Bible and hymn reads, as plain functions of the parsed query (an object of
// text values: form-decoded, the last repeated key winning). The request handler sends `body`
// with `status` through its JSON reply; a failure that escapes (a database error) is the
// handler's 500.
#include "common/json.h"

namespace corvale::scripture {

struct RouteReply {
  int status = 200;
  Json body;
};

// "/api/display/bootstrap": {"uiLanguage", "versions": [{"code", "lang"}], "default"}.
RouteReply get_display_bootstrap(const Json& query);
// "/api/versions": {"versions": [{"code", "name", "lang"}], "default", "initialize"}.
RouteReply get_versions(const Json& query);
// "/api/books" ("v"): the version's BibleBook list.
RouteReply get_books(const Json& query);
// "/api/verses" ("book", "chapter", "v"): the chapter's [{"id", "verse", "text"}]; 400 for a
// book or chapter that is not an integer.
RouteReply get_verses(const Json& query);
// "/api/search" ("q", "v"): BibleSearchResult.
RouteReply get_search(const Json& query);
// "/api/ref" ("q", "v"): ParsedReference, its error form, or {}.
RouteReply get_ref(const Json& query);
// "/api/hymns/search" ("q", "limit"): HymnSearchResult, always 200.
RouteReply get_hymns_search(const Json& query);
// "/api/hymns/detail" ("id"): HymnDetail, or 404 {"error": "找不到这首诗歌"}.
RouteReply get_hymns_detail(const Json& query);

}  // namespace corvale::scripture
