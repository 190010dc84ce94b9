#include "features/cloud_status.h"

#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"

namespace corvale::features::cloud {

Json _status_view() {
  Json config = _load_config();
  bool held = has_credential(config);
  std::string role = held ? config["role"].get<std::string>() : "guest";
  Json view;
  view["ok"] = true;
  view["configured"] = !API_URL.empty();
  view["nickname"] = config["nickname"];
  view["church"] = config["church"];
  view["role"] = role;
  view["canUpload"] = UPLOAD_ROLES.count(role) > 0 && !config["contentTypes"].empty();
  view["canReview"] = REVIEW_ROLES.count(role) > 0;
  view["contentTypes"] = held ? config["contentTypes"] : Json::array();
  return view;
}

Json _empty_counts(bool available) {
  return Json{{"ok", true},
              {"available", available},
              {"submissionCount", 0},
              {"pendingSubmissionCount", 0},
              {"returnedSubmissionCount", 0},
              {"rejectedSubmissionCount", 0},
              {"pendingReviewCount", 0}};
}

}  // namespace corvale::features::cloud
