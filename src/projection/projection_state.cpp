/*
 * Answers what is on the screens by weighing a copy of STATE against the reply of the installed
 * screen-share link, and hands out the time stamps that mark changes. The link is copied out under
 * its own lock and called only after that lock is released, so a slow service call does not hold
 * up other readers of the link.
 */
#include "projection/projection_state.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "common/clock.h"
#include "common/random.h"
#include "core/records.h"

namespace corvale::projection {

namespace {

std::mutex _LINK_LOCK;
ScreenShareLink _LINK;

ScreenShareLink _link() {
  std::lock_guard guard(_LINK_LOCK);
  return _LINK;
}

const std::string& _idle_session() {
  static const std::string session = random_hex(8);
  return session;
}

std::atomic<long long> _LAST_STAMP{0};

}  // namespace

void set_screen_share_link(ScreenShareLink link) {
  std::lock_guard guard(_LINK_LOCK);
  _LINK = std::move(link);
}

Json screen_share_state() {
  ScreenShareLink link = _link();
  if (link.state) return link.state();
  return Json{{"source", ""},       {"projecting", false}, {"hasAudio", false}, {"audioMuted", false},
              {"audioVolume", 100}, {"revision", 0},       {"session", _idle_session()}};
}

void screen_share_stop_projection() {
  ScreenShareLink link = _link();
  if (link.stop_projection) link.stop_projection();
}

std::string projection_mode(const Json* state, const Json* screen) {
  Json copy;
  if (!state) {
    std::lock_guard guard(STATE_LOCK);
    copy = STATE;
    state = &copy;
  }
  // The black screen comes first and hides even a running share.
  if (truthy(member(*state, "black"))) return "";
  Json asked;
  if (!screen) {
    asked = screen_share_state();
    screen = &asked;
  }
  const Json& source = member(*screen, "source");
  // A share counts only while it has a source and is projecting; otherwise the mode decides.
  if (source.is_string() && !source.get_ref<const std::string&>().empty() && truthy(member(*screen, "projecting")))
    return "screen";
  const Json& mode_value = member(*state, "mode");
  std::string mode = mode_value.is_null() ? "verse" : mode_value.is_string() ? mode_value.get<std::string>() : "";
  // The mode's name is also the key of its content, so mode "lyrics" with no lyrics stored yields
  // "".
  if ((mode == "verse" || mode == "lyrics" || mode == "notice") && truthy(member(*state, mode))) return mode;
  return "";
}

// Stamps identify a change, so two taken within the clock's resolution must still differ.
long long wall_ns() {
  long long now = std::llround(Clock::wall() * 1e9);
  long long last = _LAST_STAMP.load();
  // With a last stamp of 500, a clock reading 500 gives 501, and a clock set back to 400 then
  // gives 502. A failed exchange reloads last, so a competing thread's stamp is stepped over too.
  while (true) {
    long long next = now > last ? now : last + 1;
    if (_LAST_STAMP.compare_exchange_weak(last, next)) return next;
  }
}
long long wall_ms() { return Clock::wall_ms(); }

}  // namespace corvale::projection
