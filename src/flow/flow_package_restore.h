#pragma once
// Loading a flow package into a meeting-flow slot: the whole package is read and checked and
// its images recompressed in memory first; then the items it carries are merged into the
// library (same-named items replaced in place, the others appended to the active playlist),
// the images stored, the entries pointed at the library and the slot replaced. A restore that
// passed its checks changes library, slot and store together.
#include <string>

#include "common/json.h"

namespace corvale::flow {

struct FlowRestoreResult {
  Json payload;       // success: {"importedSongCount", "updatedSongCount", "targetFlowId"};
                      // older backup: {"older": true, "backupTime", "targetFlowId"}; refusal: null
  std::string error;  // the refusal's message, empty otherwise
  int status = 200;
  bool restored = false;  // the slot was replaced: a console's answer carries the flow view first
};

struct FlowRestoreOptions {
  Json expected_flow_id = nullptr;  // the only slot the package may load into (its name must name it)
  Json backup_time = nullptr;       // claimed backup time in ms; else the file's modification time
  bool protect_newer = false;       // answer "older" instead of replacing newer slot contents
  bool force_older = false;
  bool notify_change = true;  // raise the flow revision, schedule the save and broadcast
};

// Refusals come back as values (400, 423, or 500 when storing an image fails); only
// unexpected failures are raised. The package file is only read.
FlowRestoreResult restore_flow_package(const std::string& package_path, const FlowRestoreOptions& options = {});

}  // namespace corvale::flow
