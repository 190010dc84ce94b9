#pragma once
// The revision counters of STATE that consoles compare before they write: the favourites
// ("storeRev"), the meeting flows ("flowRev") and the lyrics library ("lyricsRev"). Every change
// raises its counter here, and the flow and lyrics changes say in the same step whether the
// label of who made the change is set or kept as it was.
#include <optional>
#include <string>

namespace corvale {

// A counter without a change source.
struct Revision {
  const char* counter;
};
// A counter with the STATE key that names who made its last change.
struct SourcedRevision {
  const char* counter;
  const char* source;
};

inline constexpr Revision STORE_REVISION{"storeRev"};
inline constexpr SourcedRevision FLOW_REVISION{"flowRev", "flowChangeSource"};
inline constexpr SourcedRevision LYRICS_REVISION{"lyricsRev", "lyricsChangeSource"};

// What a change does to the change source: set it to a label ("client", "flow", "lyrics"), or
// keep it, for a change that replaces the data wholesale (a restore, the start-up load) and so
// must not tell the consoles that a console or a flow made it.
class ChangeSource {
 public:
  static ChangeSource set(std::string label) { return ChangeSource(std::move(label)); }
  static ChangeSource kept() { return ChangeSource(std::nullopt); }
  const std::optional<std::string>& label() const { return label_; }

 private:
  explicit ChangeSource(std::optional<std::string> label) : label_(std::move(label)) {}
  std::optional<std::string> label_;
};

// Raise the counter by one (an absent or unreadable one counts as 0) and return the new value.
// These take STATE_LOCK, so the caller must not hold it.
long long raise_revision(Revision revision);
long long raise_revision(SourcedRevision revision, const ChangeSource& source);
// The same for a caller that holds STATE_LOCK, so that several counters move in one step.
long long raise_revision_locked(Revision revision);
long long raise_revision_locked(SourcedRevision revision, const ChangeSource& source);

}  // namespace corvale
