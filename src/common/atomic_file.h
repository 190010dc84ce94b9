#pragma once
// The one writer of stored files: a temporary file beside the target, flushed to disk,
// renamed over the target in one step, then the folder synced. A reader therefore sees
// either the old file or the new one, never a half-written one, even after a power cut.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace corvale {

// What the program keeps is the church's own data: owner only, unless a caller says otherwise.
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t SHARED_FILE_MODE = 0644;

// Throws std::system_error when any step fails; the temporary file is removed then and
// the target is left as it was. The mode is set when the temporary file is created.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode = PRIVATE_FILE_MODE);

// The same for a file of `folder` (a data folder, which may itself be a link): the file's folders
// are reached, and missing ones made with PRIVATE_FOLDER_MODE, without following any link below
// `folder`. A link on the way refuses the save with LinkedFolderError, and nothing is written.
void write_file_inside(const std::filesystem::path& folder, const std::filesystem::path& target, std::string_view bytes,
                       mode_t mode = PRIVATE_FILE_MODE);

// std::filesystem::create_directories with its results and failures, except that every folder
// it creates has PRIVATE_FOLDER_MODE; folders that already exist keep theirs.
bool create_private_directories(const std::filesystem::path& folder, std::error_code& error);
bool create_private_directories(const std::filesystem::path& folder);

// A fresh name for the temporary file of a write of `target`, in the target's folder:
// "." + its name + "." + 16 hex digits + ".tmp".
std::filesystem::path atomic_write_temporary_path(const std::filesystem::path& target);
// Whether a file name in the target's folder has that form. One found while no write of the
// target runs was left by a process that died mid-write.
bool is_atomic_write_temporary(const std::filesystem::path& target, std::string_view name);
// The name of the file whose write a temporary file of that form belongs to; empty otherwise.
std::string atomic_write_temporary_target(std::string_view name);

// What a route answers when stored files could not be written: what failed (e.g. "歌单保存失败")
// and the hint, never the path or the system's own text, which mean nothing to the operator.
std::string disk_write_failure_message(std::string_view what_failed);

// Flushes a folder's entries (a rename inside it) to disk; errors are ignored.
void sync_directory(const std::filesystem::path& folder);

// Reads a whole file; throws std::system_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace corvale
