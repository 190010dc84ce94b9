#pragma once
// The load phase: every process-wide value that does not depend on the command line, created
// once, in a fixed order, on the first thread before main's start-up runs. A failure here ends
// the process with a report on standard error and status 1.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace corvale {

inline bool MSIX_EDITION = false;

// "~/CorvaleDock/backup" as users see it, and the same folder made absolute and canonical.
inline std::string FLOW_BACKUP_ROOT_DISPLAY;
inline std::string FLOW_BACKUP_ROOT;

// The update record the consoles read, without a lock: every console request may ask for it.
// The update check publishes a whole new record; every record published stays for the life of
// the process (a start publishes a few), so a reference to one never dangles.
const Json& update_info();
void publish_update_info(Json record);
Json initial_update_info();

struct EmbeddedImage {
  std::string bytes;
  std::string content_type;
};
// Request path to image, answered from memory.
inline std::map<std::string, EmbeddedImage, std::less<>> EMBEDDED_IMAGE_DATA;
inline std::string PWA_ICON_REVISION;
inline std::string PWA_ICON_PATH;
inline Json PWA_MANIFEST_ICONS;

// Whether the cloud song client is wanted: CORVALE_SERVER_ENABLED unset, or anything but
// "0", "false", "off" or "no" (trimmed, any case).
bool cloud_client_switched_on(const char* environment_value);
// Whether this build carries the cloud song client component.
inline constexpr bool CLOUD_CLIENT_COMPONENT_PRESENT = true;
// True once the cloud song client is loaded; false when it is switched off or absent.
inline bool CORVALE_SERVER_FEATURE = false;

// The shared patterns, compiled once.
inline Regex RE_CLEAN_CHAR;
inline Regex RE_NUM_ONLY;
inline Regex RE_PARSE_REF_1;
inline Regex RE_PARSE_REF_2;
inline Regex RE_PARSE_REF_NUM;
inline Regex RE_SPLIT_NUMS;
inline Regex RE_OPEN_END;
inline Regex RE_TRAILING_DELIM;
inline Regex RE_INSTANCE_NAME;
inline Regex PASSWORD_HASH_RE;

struct LoadPhaseInputs {
  std::filesystem::path program_folder;  // real folder of the executable (icons live there)
  const char* cloud_switch = nullptr;    // the value of CORVALE_SERVER_ENABLED, or null when unset
};

// Runs the whole phase. Throws on a failure that must end the process. The entry prepares the
// pages right after it (prepare_pages): they belong to page delivery, above this floor.
void run_load_phase(const LoadPhaseInputs& inputs);

// Web-app icons beside the program: both files or none (step of the load phase, exposed for tests).
void load_pwa_icons(const std::filesystem::path& program_folder);

}  // namespace corvale
