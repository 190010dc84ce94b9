#pragma once
// The process records that the in-process route tests over a folder of test Bibles set before
// their server starts, and put back once it has stopped.
#include <optional>

#include "core/event_stream.h"
#include "projection/notices.h"
#include "projection/snapshots.h"
#include "scripture/bible_connections.h"
#include "scripture/version_registry.h"
#include "web/connection_rules.h"
#include "web/event_stream_session.h"
#include "web/handler.h"

namespace corvale::testing {

inline void prepare_scripture_server() {
  web::HANDLER_HOOKS.close_db = [] { scripture::close_db(); };
  // Streams re-check their right and write keep-alives at every wake-up; waking often lets the
  // tests see both soon.
  web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
  projection::install_broadcast_snapshots();
}

inline void reset_scripture_server() {
  projection::stop_notice_expiry();
  set_snapshot_source({});
  web::HANDLER_HOOKS = {};
  web::CONNECTION_RULES = {};
  web::EVENT_STREAM_TIMINGS = {};
  scripture::close_db();
  scripture::set_static_data_dir(std::nullopt);
}

}  // namespace corvale::testing
