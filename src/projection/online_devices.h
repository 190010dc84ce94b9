#pragma once
// The open console pages grouped by device, so operators notice a second console: the
// OnlineDevicesSummary {"count", "sessions", "warning", "items": [{"ip", "system", "sessions"}]}.
#include "common/json.h"

namespace corvale::projection {

// Reads the event-stream registry under CLIENTS_LOCK; never call it while holding that lock.
Json online_devices_snapshot();

// Streams open and close in bursts (a room of displays starting, a network that drops and comes
// back): the consoles learn of them from one broadcast a short time after the first change of a
// burst, so a burst costs them a few frames a second, not one frame per join or leave.
inline constexpr double ONLINE_DEVICES_BROADCAST_DELAY = 0.25;
// A stream has opened or closed: the consoles receive the online devices within the delay.
void online_devices_changed();
// Drops a pending broadcast and takes no more, as the server stops.
void stop_online_devices_broadcast();
// Makes the pending broadcast look at the clock again (tests that move a fake clock call it).
void wake_online_devices_broadcast_for_tests();
// Drops a pending broadcast and waits for one under way, so a test may reset the records that
// it reads.
void settle_online_devices_broadcast_for_tests();

// The grouping and ordering of the registry records ({"ip", "system", "page"}) in registration order.
Json summarize_devices(const Json& records);

}  // namespace corvale::projection
