#include "lyrics/import_commit.h"

#include <iostream>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "core/records.h"
#include "core/revisions.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_search.h"
#include "lyrics/library_services.h"
#include "lyrics/media_store.h"
#include "store/settings_save.h"

namespace corvale::lyrics {

namespace {

std::string _failure_message(const std::exception& failure, std::string_view what_failed) {
  // A file-system failure names a path of this computer and the system's wording; the operator
  // needs what failed and what to check.
  if (dynamic_cast<const std::system_error*>(&failure)) return disk_write_failure_message(what_failed);
  return failure.what();
}

}  // namespace

ImportSnapshot::ImportSnapshot() { _transfer(false); }

LyricsTouched ImportSnapshot::_transfer(bool back) {
  auto move = [back](Json& record, Json& copy) {
    if (back) record = copy;
    else copy = record;
  };
  LyricsTouched touched;
  {
    std::lock_guard guard(LYRICS_LOCK);
    if (back) touched = lyrics_library_touched(member(LYRICS, "playlists"), member(lyrics_, "playlists"));
    move(LYRICS, lyrics_);
  }
  {
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    move(LYRICS_UNDO, lyrics_undo_);
    move(LYRICS_REDO, lyrics_redo_);
  }
  std::lock_guard guard(STORE_LOCK);
  move(STORE, store_);
  move(MEETING_FLOW_UNDO, flow_undo_);
  move(MEETING_FLOW_REDO, flow_redo_);
  move(FAVORITE_HISTORY, favorite_history_);
  return touched;
}

void ImportSnapshot::put_back() {
  const LyricsTouched touched = _transfer(true);
  {
    // Consoles that saw the import reload what is back.
    std::lock_guard lyrics_guard(LYRICS_LOCK);
    std::lock_guard guard(STATE_LOCK);
    // Putting back is nobody's new edit: the change sources stay as they were.
    note_lyrics_revision_locked(raise_revision_locked(LYRICS_REVISION, ChangeSource::kept()), touched);
    raise_revision_locked(FLOW_REVISION, ChangeSource::kept());
    raise_revision_locked(STORE_REVISION);
  }
  refresh_lyrics_output();
  broadcast_lyrics_change();
}

std::optional<std::string> ImportSnapshot::commit(const std::set<std::string>& created_pictures) {
  std::optional<std::string> message;
  bool library_written = false;
  try {
    flush_lyrics_library_save(true);
    library_written = true;
    store::save_data(true);
    return std::nullopt;
  } catch (const std::exception& failure) {
    message = _failure_message(failure, library_written ? "设置保存失败" : LYRICS_SAVE_FAILED);
  }
  put_back();
  bool library_restored = !library_written;
  if (library_written) {
    try {
      flush_lyrics_library_save(true);
      library_restored = true;
    } catch (const std::exception&) {
      // The file keeps the imported songs, which no settings point at; the pictures it names stay.
    }
  }
  if (library_restored) _discard_created_lyrics_media(created_pictures);
  return message;
}

}  // namespace corvale::lyrics
