#pragma once
// One song of the active playlist as the upload record of the cloud song service, validated
// for the content type the console offered, with the content hash by which submissions and
// playlist songs are matched.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::features::cloud {

struct PayloadResult {
  std::optional<Json> payload;  // the CloudUploadPayload
  std::string error;            // the refusal, when there is no payload
};

// `exported`: the song's export record when the caller already holds it (null: fetched through
// the bound export callback). Refusals are returned; a failure inside a callback passes.
PayloadResult _song_payload(const Json& song_id, const Json& expected_content_type = "",
                            const Json& exported = nullptr);

// Score blocks ("type" "score") in the tree under the node, the node included.
int _score_count(const Json& node);

}  // namespace corvale::features::cloud
