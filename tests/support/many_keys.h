#pragma once
// Texts of one object with many keys and tiny values: the shape that once cost the JSON reader
// a scan of every earlier key for each new one.
#include <cstdio>
#include <string>

namespace corvale::testing {

// `count` members with the separator before each: ",\"<prefix><six hex digits>\":0".
inline std::string members_of_keys(std::size_t count, const char* prefix = "") {
  std::string text;
  char member[48];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(member, sizeof member, ",\"%s%06zx\":0", prefix, i);
    text += member;
  }
  return text;
}

// One object of `count` such members.
inline std::string object_of_keys(std::size_t count) {
  std::string text = members_of_keys(count);
  if (text.empty()) return "{}";
  text[0] = '{';  // in place of the first separator
  return text += '}';
}

// A list of objects of `count` such members each, `keys` members in all (a multiple of `count`):
// lists of one size of object against another read as much text and build as much.
inline std::string objects_of_keys(std::size_t keys, std::size_t count) {
  const std::string object = object_of_keys(count);
  std::string text = "[";
  text.reserve(keys / count * (object.size() + 1) + 2);
  for (std::size_t i = 0; i < keys / count; ++i) (text += i ? "," : "") += object;
  return text += ']';
}

// `object` (an object's text) with `members` added before its closing brace.
inline std::string with_members(const std::string& object, const std::string& members) {
  return object.substr(0, object.size() - 1) + members + "}";
}

}  // namespace corvale::testing
