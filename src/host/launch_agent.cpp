/*
 * Builds the property list that has launchd start a program at login, and reads one back. Writing
 * fills a libplist dictionary and turns it into XML text; reading parses bytes and reduces two
 * entries to two answers, enabled and matching. Only a path and text are handled here: loading and
 * storing the file is left to the caller.
 */
#include "host/launch_agent.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

#include "common/errors.h"
#include "common/paths.h"
#include "core/product.h"

namespace corvale::host {

namespace {

// plist_free releases a node with everything below it, so only a root goes into _Plist; nodes
// fetched from a dictionary or array stay borrowed.
struct _PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using _Plist = std::unique_ptr<void, _PlistFree>;

// libplist hands out an allocated copy, which is freed here; a node that is not a string leaves
// the pointer null and gives the empty text.
std::string _plist_string(plist_t node) {
  char* value = nullptr;
  plist_get_string_val(node, &value);
  std::string out = value ? value : "";
  free(value);
  return out;
}

// The truth value of a property-list value: a boolean its own, a number when not zero, a
// string, array, dictionary or data when not empty, anything else true.
bool _plist_truth(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0;
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return value != 0;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return value != 0;
    }
    case PLIST_STRING: return !_plist_string(node).empty();
    case PLIST_ARRAY: return plist_array_get_size(node) > 0;
    case PLIST_DICT: return plist_dict_get_size(node) > 0;
    case PLIST_DATA: {
      char* value = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &value, &length);
      free(value);
      return length > 0;
    }
    default: return true;
  }
}

bool _same_arguments(plist_t node, const std::vector<std::string>& expected) {
  // A missing key arrives as null. Equal sizes keep the indexes below in range and rule out extra
  // arguments.
  if (!node || plist_get_node_type(node) != PLIST_ARRAY || plist_array_get_size(node) != expected.size()) return false;
  for (uint32_t i = 0; i < expected.size(); ++i) {
    plist_t item = plist_array_get_item(node, i);
    // Without the type test a number would read as "" and equal an expected empty argument.
    if (plist_get_node_type(item) != PLIST_STRING || _plist_string(item) != expected[i]) return false;
  }
  return true;
}

}  // namespace

std::string launch_agent_path() {
  return (home_dir() / "Library" / "LaunchAgents" / (std::string(AUTOSTART_MAC_LABEL) + ".plist")).string();
}

std::string launch_agent_xml(const std::vector<std::string>& args, const std::string& working_directory) {
  _Plist root(plist_new_dict());
  plist_t arguments = plist_new_array();
  for (const auto& argument : args) plist_array_append_item(arguments, plist_new_string(argument.c_str()));
  plist_dict_set_item(root.get(), "Label", plist_new_string(std::string(AUTOSTART_MAC_LABEL).c_str()));
  // The dictionary takes over the array here, so it is freed with the root.
  plist_dict_set_item(root.get(), "ProgramArguments", arguments);
  plist_dict_set_item(root.get(), "RunAtLoad", plist_new_bool(1));
  plist_dict_set_item(root.get(), "KeepAlive", plist_new_bool(0));
  plist_dict_set_item(root.get(), "ProcessType", plist_new_string("Background"));
  plist_dict_set_item(root.get(), "WorkingDirectory", plist_new_string(working_directory.c_str()));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) throw ValueError("无法生成自启项");
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

AutostartEntryState read_launch_agent(const std::string& bytes, const std::vector<std::string>& expected) {
  plist_t parsed = nullptr;
  // The parser takes a 32-bit length: 4294967297 bytes would be cast to 1. Skipped input leaves
  // `parsed` null and ends in the ValueError below.
  if (!bytes.empty() && bytes.size() <= UINT32_MAX)
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
  _Plist root(parsed);
  if (!root) throw ValueError("自启项不是有效的属性列表");
  if (plist_get_node_type(root.get()) != PLIST_DICT) throw ValueError("自启项属性列表的根不是字典");
  AutostartEntryState state;
  plist_t run_at_load = plist_dict_get_item(root.get(), "RunAtLoad");
  // A missing key counts as disabled and must not reach _plist_truth as null.
  state.enabled = run_at_load && _plist_truth(run_at_load);
  state.matches = _same_arguments(plist_dict_get_item(root.get(), "ProgramArguments"), expected);
  return state;
}

}  // namespace corvale::host
