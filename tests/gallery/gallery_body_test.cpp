// The gallery body read in pieces from a staged file: text cut between two pieces reads as
// the whole text would, and invalid UTF-8 anywhere refuses the body.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/staged_body.h"
#include "gallery/gallery_body.h"
#include "support/cost_per_item.h"

using namespace corvale;
using namespace corvale::gallery;

namespace {

const std::vector<std::string> LABEL_KEY{"label"};

// A body staged as the request pipeline stages it; above 1 MiB it lives in a file.
std::unique_ptr<StagedBody> staged(const std::string& text) {
  std::unique_ptr<StagedBody> body = StagedBody::spooled();
  body->write(text);
  body->rewind();
  return body;
}

GalleryBodyScan scan_text(const std::string& text) {
  std::unique_ptr<StagedBody> body = staged(text);
  return scan_gallery_body(body->pieces(text.size()), LABEL_KEY);
}

}  // namespace

TEST(GalleryBodyPieces, SequencesCutBetweenPiecesReadWhole) {
  const std::string head = R"({"name": ")";
  for (const std::string character : {"é", "中", "😀"}) {
    for (std::size_t before = 0; before < 4; ++before) {
      // The character starts `before` bytes ahead of the first piece's end.
      std::string name(STAGING_MEMORY_BYTES - head.size() - before, 'a');
      name += character + character + "z";
      SCOPED_TRACE(character + " " + std::to_string(before));
      GalleryBodyScan scan = scan_text(head + name + R"(", "imageItems": []})");
      EXPECT_TRUE(scan.object);
      EXPECT_EQ(scan.fields["name"], name);
    }
  }
}

TEST(GalleryBodyPieces, InvalidUtf8InALaterPieceRefusesTheBody) {
  const std::string object = R"({"name": "G", "imageItems": []})";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string padding(STAGING_MEMORY_BYTES + 100, ' ');
  const std::string cut_name = R"({"name": ")" + std::string(STAGING_MEMORY_BYTES - 11, 'a');
  for (const Case& c : std::vector<Case>{
           // The parser is done before the bad byte: only the UTF-8 check can refuse it.
           {"stray byte in trailing blanks", object + padding + "\xFF"},
           {"sequence cut by a plain byte at the piece end", cut_name + "\xE4\xB8" + "a\"}"},
           {"surrogate in the second piece", object.substr(0, 10) + std::string(STAGING_MEMORY_BYTES, 'a') + "\xED\xA0\x80\"}"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(scan_text(c.text).object);
  }
  EXPECT_TRUE(scan_text(object + padding).object);
}

TEST(GalleryBodyPieces, PicturesComeInOrderAcrossPieces) {
  std::vector<std::string> urls;
  std::string text = R"({"name": "G", "imageItems": [)";
  for (int i = 0; i < 3; ++i) {
    urls.push_back("data:image/png;base64," + std::string(700000 + i, static_cast<char>('A' + i)));
    text += (i ? "," : "") + std::string(R"({"label": "L)") + std::to_string(i) + R"(", "data": ")" + urls.back() + "\"}";
  }
  text += "]}";
  std::unique_ptr<StagedBody> body = staged(text);
  BodyPieces pieces = body->pieces(text.size());
  GalleryBodyScan scan = scan_gallery_body(pieces, LABEL_KEY);
  ASSERT_TRUE(scan.object);
  ASSERT_EQ(scan.item_settings.size(), 3u);
  EXPECT_EQ(scan.item_settings[2]["label"], "L2");
  std::vector<std::string> seen;
  visit_gallery_images(pieces, scan, [&](std::size_t index, const std::optional<std::string>& data) {
    EXPECT_EQ(index, seen.size());
    seen.push_back(data.value_or(""));
    return true;
  });
  EXPECT_EQ(seen, urls);
}

TEST(GalleryBodyPieces, WhatTheScanKeepsHasTheBudgetOfAJsonBody) {
  auto tiny_objects = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text;
  };
  struct Case { const char* what; std::string text; bool object; };
  for (const Case& c : std::initializer_list<Case>{
           {"pictures at the budget", R"({"imageItems": [)" + tiny_objects(GALLERY_SCAN_MAX_VALUES) + "]}", true},
           {"one picture past it", R"({"imageItems": [)" + tiny_objects(GALLERY_SCAN_MAX_VALUES + 1) + "]}", false},
           // The list itself and its picture settings are kept too.
           {"settings past it", R"({"imageItems": [{"label": [)" + tiny_objects(GALLERY_SCAN_MAX_VALUES) + "]}]}", false},
           {"a kept field past it", R"({"media": [)" + tiny_objects(GALLERY_SCAN_MAX_VALUES) + R"(], "imageItems": []})", false},
           // What is not kept costs nothing, however much of it there is.
           {"a field that is not kept", R"({"other": [)" + tiny_objects(GALLERY_SCAN_MAX_VALUES + 1) + R"(], "imageItems": []})", true},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan_text(c.text).object, c.object);
  }
}

namespace {

// An object of `count` keys "k0": 0, "k1": 1, ...
std::string numbered_object(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  return text + "}";
}

std::string body_with_media(const std::string& media) { return R"({"name": "G", "media": )" + media + R"(, "imageItems": []})"; }

}  // namespace

// A kept field is built as the JSON reader builds a value: a repeated key keeps its first place
// and takes its last value, in objects of a few keys and of thousands.
TEST(GalleryBodyPieces, AKeptFieldIsBuiltAsTheJsonReaderBuildsIt) {
  std::string many = numbered_object(10000);
  many = many.substr(0, many.size() - 1) + R"(, "k0": {"a": 1, "a": [2]}, "k9999": "last", "z": 0, "k5000": null})";
  for (const std::string& media : {std::string(R"({"a": 1, "b": {"x": 1, "x": [2]}, "a": 3})"), many}) {
    GalleryBodyScan scan = scan_text(body_with_media(media));
    ASSERT_TRUE(scan.object);
    EXPECT_EQ(json_dumps(scan.fields["media"]), json_dumps(*json_parse(media)));
  }
}

// A key of a kept field costs the same however many came before it (a field of 16,000 keys
// once cost a scan of the keys before each).
TEST(GalleryBodyPieces, AKeyOfAKeptFieldCostsTheSameInAFieldOfManyKeys) {
  auto per_key = [](int count) {
    const std::string body = body_with_media(numbered_object(count));
    return corvale::testing::cost_per_item([&] { EXPECT_TRUE(scan_text(body).object); }, static_cast<std::size_t>(count),
                                           std::max(1, 16000 / count), 3);
  };
  double few = per_key(1000);
  double many = per_key(16000);
  EXPECT_LE(many / few, 2.0) << "a key of 16,000 against one of 1,000";
}
