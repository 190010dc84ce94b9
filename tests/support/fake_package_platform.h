#pragma once
// A Windows package platform for the tests: identity, folders, language and line end chosen per
// test, every message box recorded.
#include <optional>
#include <string>
#include <vector>

#include "windows/windows_package.h"

namespace corvale::fake_windows {

class FakePackage : public windows::PackagePlatform {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned style;
  };
  std::string family;
  std::string folder;
  std::optional<std::string> local;
  std::optional<std::uint16_t> language;  // none: the function cannot be reached
  bool has_message_box = true;
  std::string eol = "\r\n";
  std::vector<Box> boxes;
  int family_queries = 0;
  int language_queries = 0;

  std::string package_family_name() override {
    ++family_queries;
    return family;
  }
  std::string installation_folder() override { return folder; }
  std::optional<std::string> local_app_data() override { return local; }
  std::optional<std::uint16_t> ui_language_id() override {
    ++language_queries;
    return language;
  }
  bool message_box(const std::string& text, const std::string& caption, unsigned style) override {
    if (!has_message_box) return false;
    boxes.push_back({text, caption, style});
    return true;
  }
  std::string line_end() override { return eol; }
};

}  // namespace corvale::fake_windows
