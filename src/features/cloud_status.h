#pragma once
// The two small replies of the cloud song client's status routes: what the stored credential
// allows, and the counts record with every count at zero. Neither asks the cloud or fails.
#include "common/json.h"

namespace corvale::features::cloud {

// {"ok", "configured", "nickname", "church", "role", "canUpload", "canReview", "contentTypes"};
// never the token or the device identifier.
Json _status_view();
Json _empty_counts(bool available = true);

}  // namespace corvale::features::cloud
