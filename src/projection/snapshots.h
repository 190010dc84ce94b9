#pragma once
// What pages receive instead of STATE: the console snapshot (ProjectionSnapshot: every key of
// STATE, then the scroll-stop token, the primary version, console settings, the performance
// lock, the online devices, the music player, the screen share, the projection mode and the
// library save status) and the display snapshot, which lacks the six console-only keys.
#include <cstdint>
#include <string>

#include "common/json.h"
#include "core/event_stream.h"

namespace corvale::projection {

// Never call these with STATE_LOCK or CLIENTS_LOCK held.
Json snapshot();
// The display form of the given console snapshot, or of a fresh one.
Json display_snapshot(const Json* state = nullptr);

// 24 hex digits naming the current scrolling run of the state; empty while it does not scroll.
std::string _scroll_stop_token(const Json& state);

// The music player record the consoles see (expired players read as none).
Json audio_remote_snapshot();

// The two texts of one broadcast, numbered by their state copy.
SnapshotTexts broadcast_snapshot_texts(bool include_display);

// Makes broadcast send these snapshots (start-up, and tests).
void install_broadcast_snapshots();

}  // namespace corvale::projection
