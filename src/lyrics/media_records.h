#pragma once
// Gallery media records: the validator every stored gallery passes through, and the public form
// that consoles and displays receive (each image with its file size, availability and address).
#include "common/json.h"
#include "lyrics/library_services.h"

namespace corvale::lyrics {

// {"images": [thirteen-key records]} or a message that begins with "的第 N 张" for entry faults.
LyricsMediaCheck _normalize_lyrics_image_media(const Json& raw);

// A copy of a stored record whose images carry "fileSize", "available" and "url"; takes no lock.
Json _lyrics_public_media(const Json& raw_media);

}  // namespace corvale::lyrics
