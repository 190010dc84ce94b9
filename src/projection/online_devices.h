#pragma once
// The open console pages grouped by device, so operators notice a second console: the
// OnlineDevicesSummary {"count", "sessions", "warning", "items": [{"ip", "system", "sessions"}]}.
#include "common/json.h"

namespace corvale::projection {

// Reads the event-stream registry under CLIENTS_LOCK; never call it while holding that lock.
Json online_devices_snapshot();
// The grouping and ordering of the registry records ({"ip", "system", "page"}) in registration order.
Json _summarize_devices(const Json& records);

}  // namespace corvale::projection
