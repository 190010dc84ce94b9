#include "gallery/gallery_body.h"

#include <algorithm>
#include <istream>
#include <streambuf>

#include "common/text.h"

namespace corvale::gallery {

namespace {

constexpr std::size_t _PIECE_BYTES = 1048576;

// Hands the body to the parser a piece at a time and checks its UTF-8 on the way. A piece ends
// before the last sequence that a read may have cut: the check is exact on whole sequences, and
// the cut bytes lead the next piece. Invalid text ends the input early, marked as such.
class BodyReader : public std::streambuf {
 public:
  explicit BodyReader(const BodyPieces& body) : body_(body), buffer_(std::min(_PIECE_BYTES, body.size())) {}
  bool valid_utf8() const { return valid_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!valid_) return traits_type::eof();
    std::size_t filled = held_;
    std::copy_n(buffer_.data() + given_, held_, buffer_.data());
    bool at_end = false;
    while (filled < buffer_.size() && !at_end) {
      std::size_t got = body_.read(offset_, buffer_.data() + filled, buffer_.size() - filled);
      offset_ += got;
      filled += got;
      at_end = got == 0 || offset_ >= body_.size();
    }
    given_ = at_end ? filled : _whole_sequences(filled);
    held_ = filled - given_;
    if (!corvale::valid_utf8(std::string_view(buffer_.data(), given_))) valid_ = false;
    if (!valid_ || given_ == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + given_);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // The length of the filled buffer up to its last byte that does not continue a sequence (past
  // it when that byte is ASCII); a run of four continuation bytes is invalid wherever it is cut.
  std::size_t _whole_sequences(std::size_t filled) const {
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, filled); ++back) {
      auto byte = static_cast<unsigned char>(buffer_[filled - back]);
      if ((byte & 0xC0) != 0x80) return byte < 0x80 ? filled - back + 1 : filled - back;
    }
    return filled;
  }

  const BodyPieces& body_;
  std::vector<char> buffer_;
  std::size_t offset_ = 0;  // of the next byte to read from the body
  std::size_t given_ = 0;   // bytes of the buffer handed to the parser
  std::size_t held_ = 0;    // bytes after those, kept for the next piece
  bool valid_ = true;
};

// One pass of a walk over the whole body; false when the parser stopped or refused it.
bool _walk_body(const BodyPieces& body, nlohmann::json_sax<Json>* walk, bool* valid_utf8 = nullptr) {
  BodyReader reader(body);
  std::istream input(&reader);
  bool parsed = Json::sax_parse(input, walk);
  if (valid_utf8) *valid_utf8 = reader.valid_utf8();
  return parsed;
}

// Builds one captured value from SAX events.
class ValueCapture {
 public:
  void begin(Json* target) {
    target_ = target;
    stack_.clear();
    active_ = true;
  }
  bool active() const { return active_; }
  void key(const std::string& name) { key_ = name; }
  void value(Json v) {
    if (stack_.empty()) active_ = false;
    place(std::move(v));
  }
  void open(Json container) {
    const bool object = container.is_object();
    Json* slot = place(std::move(container));
    stack_.push_back({slot, object, {}});
  }
  void close() {
    Open& open = stack_.back();
    if (open.object) json_object_from(*open.container, open.members);
    stack_.pop_back();
    if (stack_.empty()) active_ = false;
  }

 private:
  struct Open {
    Json* container;
    bool object;
    JsonMembers members;  // of an object, until it closes
  };

  // Where `v` lands: the target, the end of the open list, or the open object's member `key_`.
  Json* place(Json v) {
    if (stack_.empty()) {
      *target_ = std::move(v);
      return target_;
    }
    Open& open = stack_.back();
    if (open.object) return &open.members.emplace_back(key_, std::move(v)).second;
    open.container->push_back(std::move(v));
    return &open.container->back();
  }

  Json* target_ = nullptr;
  std::vector<Open> stack_;
  std::string key_;
  bool active_ = false;
};

// Walks the body's structure: depth 1 is the body object, depth 2 the items of the last
// "imageItems" list, depth 3 the keys of one item.
class GalleryWalk : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() override { return scalar(nullptr, nullptr); }
  bool boolean(bool v) override { return scalar(v, nullptr); }
  bool number_integer(number_integer_t v) override { return scalar(v, nullptr); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v, nullptr); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v, nullptr); }
  bool string(string_t& v) override { return scalar(nullptr, &v); }
  bool binary(binary_t&) override { return scalar(nullptr, nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(true); }
  bool end_array() override { return close(false); }
  bool key(string_t& name) override {
    if (capture_.active()) {
      capture_.key(name);
      return keep();
    }
    if (depth_ == 1) top_key_ = name;
    else if (depth_ == 3 && in_item_object()) item_key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

  bool failed_ = false;
  bool root_object_ = false;

 protected:
  // Hooks of the passes; a hook may begin a capture of the value that follows.
  virtual void items_list(bool /*is_list*/) {}
  virtual bool top_value_starts(const std::string&) { return true; }
  virtual bool item_starts(bool /*object*/) { return true; }
  virtual bool item_value(const std::string& /*key*/, std::string* /*text*/) { return true; }
  virtual bool item_ends() { return true; }

  ValueCapture capture_;

  // Counts a value that the pass keeps; false once it has kept more than GALLERY_SCAN_MAX_VALUES.
  bool keep() { return ++kept_ <= GALLERY_SCAN_MAX_VALUES; }

 private:
  bool in_item_object() const { return in_items_ && item_is_object_; }

  bool scalar(Json value, std::string* text) {
    auto captured = [&] { return text ? Json(std::move(*text)) : std::move(value); };
    if (capture_.active()) {
      capture_.value(captured());
      return keep();
    }
    if (depth_ == 0) return false;  // a bare value is no object body
    if (depth_ == 1) {
      if (top_key_ == "imageItems") {
        in_items_ = false;
        items_list(false);
      }
      if (!top_value_starts(top_key_)) return false;
      if (capture_.active()) {
        capture_.value(captured());
        return keep();
      }
    } else if (depth_ == 2 && in_items_) {
      item_is_object_ = false;
      return item_starts(false);
    } else if (depth_ == 3 && in_item_object()) {
      if (!item_value(item_key_, text)) return false;
      if (capture_.active()) {
        capture_.value(captured());
        return keep();
      }
    }
    return true;
  }

  bool open(bool object) {
    Json container = object ? Json::object() : Json::array();
    if (capture_.active()) {
      capture_.open(std::move(container));
      return keep();
    }
    int depth = ++depth_;
    if (depth == 1) {
      root_object_ = object;
      return object;
    }
    if (depth == 2) {
      if (top_key_ == "imageItems") {
        in_items_ = !object;
        items_list(!object);
      }
      if (!top_value_starts(top_key_)) return false;
    } else if (depth == 3 && in_items_) {
      item_is_object_ = object;
      if (!item_starts(object)) return false;
    } else if (depth == 4 && in_item_object()) {
      if (!item_value(item_key_, nullptr)) return false;
    }
    if (capture_.active()) {
      --depth_;  // the capture owns the container from here
      capture_.open(std::move(container));
      return keep();
    }
    return true;
  }

  bool close(bool object) {
    if (capture_.active()) {
      capture_.close();
      return true;
    }
    int depth = depth_--;
    if (depth == 3 && in_item_object() && object) return item_ends();
    if (depth == 2 && top_key_ == "imageItems") in_items_ = false;
    return true;
  }

  std::size_t kept_ = 0;
  int depth_ = 0;
  std::string top_key_;
  std::string item_key_;
  bool in_items_ = false;
  bool item_is_object_ = false;
};

const char* const _SCANNED_FIELDS[] = {"songId", "name", "conflictPolicy", "media", "preserveProjection"};

class ScanPass : public GalleryWalk {
 public:
  ScanPass(GalleryBodyScan& scan, const std::vector<std::string>& keys) : scan_(scan), keys_(keys) {}

 protected:
  bool top_value_starts(const std::string& key) override {
    for (const char* field : _SCANNED_FIELDS)
      if (key == field) capture_.begin(&scan_.fields[key]);
    return true;
  }
  void items_list(bool is_list) override {
    scan_.items_array = is_list;
    if (is_list) ++scan_.items_lists;
    scan_.item_settings.clear();  // a later "imageItems" replaces an earlier one
  }
  bool item_starts(bool object) override {
    scan_.item_settings.push_back(object ? Json::object() : Json());
    return keep();
  }
  bool item_value(const std::string& key, std::string*) override {
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) capture_.begin(&scan_.item_settings.back()[key]);
    return true;
  }

 private:
  GalleryBodyScan& scan_;
  const std::vector<std::string>& keys_;
};

class ImagePass : public GalleryWalk {
 public:
  ImagePass(std::size_t last_list, const std::function<bool(std::size_t, const std::optional<std::string>&)>& visit)
      : last_list_(last_list), visit_(visit) {}
  std::size_t lists_seen = 0;

 protected:
  void items_list(bool is_list) override {
    if (is_list) ++lists_seen;
    index_ = 0;
  }
  bool item_starts(bool object) override {
    if (lists_seen != last_list_) return true;
    data_.reset();
    if (!object) return visit_(index_++, std::nullopt);
    return true;
  }
  bool item_value(const std::string& key, std::string* text) override {
    if (lists_seen != last_list_ || key != "data") return true;
    // The last "data" of an item wins, as in a JSON object; a non-text value is no data.
    data_ = text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
    return true;
  }
  bool item_ends() override {
    if (lists_seen != last_list_) return true;
    bool go_on = visit_(index_++, data_);
    data_.reset();
    return go_on;
  }

 private:
  std::size_t last_list_;
  const std::function<bool(std::size_t, const std::optional<std::string>&)>& visit_;
  std::size_t index_ = 0;
  std::optional<std::string> data_;
};

}  // namespace

GalleryBodyScan scan_gallery_body(const BodyPieces& body, const std::vector<std::string>& settings_keys) {
  GalleryBodyScan scan;
  if (body.size() == 0) {
    scan.object = true;
    return scan;
  }
  ScanPass pass(scan, settings_keys);
  bool valid_utf8 = false;
  bool parsed = _walk_body(body, &pass, &valid_utf8);
  scan.object = valid_utf8 && parsed && !pass.failed_ && pass.root_object_;
  return scan;
}

void visit_gallery_images(const BodyPieces& body, const GalleryBodyScan& scan,
                          const std::function<bool(std::size_t, const std::optional<std::string>&)>& visit) {
  if (body.size() == 0 || scan.items_lists == 0) return;
  ImagePass pass(scan.items_lists, visit);
  _walk_body(body, &pass);
}

}  // namespace corvale::gallery
