#pragma once
// Notices laid over or in place of the projection (a caption banner, a fullscreen text, a
// countdown or a clock): the ProjectionNotice record in STATE "notice", how setting and clearing
// one changes STATE, and the one pending expiry timer of a notice with a duration.
//
// A notice expires by the monotonic clock (its creation time plus its duration), so setting the
// wall clock back never keeps it on screen; "expiresAt" stays the wall-clock time the pages see.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

// The request read into a notice record without its times and return state ({"kind", "title",
// "text", "titleColor", "bodyColor", "align", "titleBold", "layout", "position",
// "backgroundOpacity", "fade", "duration"} and, for countdowns, "seconds"), or the refusal.
struct NoticeRequest {
  std::optional<Json> fields;
  std::string error;
  bool clear = false;
};
NoticeRequest read_notice_request(const Json& body);

// POST "/api/notice": sets or clears the notice, broadcasts, and answers {"ok", "active", "notice"}.
// The caller holds PROJECTION_MUTATION_LOCK and no data lock.
Reply notice_route(const Json& body);

// Whether an expiry timer is pending; makes the timer thread look at the clock again (tests
// that move a fake clock); ends the timer thread at shutdown.
bool notice_expiry_pending();
void wake_notice_timer_for_tests();
void stop_notice_expiry();

}  // namespace corvale::projection
