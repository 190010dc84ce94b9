#pragma once
// Private temporary files in the system temporary folder ($TMPDIR, else /tmp).
#include <filesystem>
#include <string_view>

namespace corvale {

// A new file "<prefix><random><suffix>", created exclusively with mode 0600 and closed again,
// so nobody else can have opened it. Throws std::system_error; nothing is left behind then.
std::filesystem::path create_private_temp_file(std::string_view prefix, std::string_view suffix);
// Deletes a temporary file; an empty path, a file already gone or any other failure is ignored.
void _discard_temp_file(const std::filesystem::path& path);

}  // namespace corvale
