/*
 * Walks an XML tree in document order and hands each element to a visitor with its namespace and
 * local name resolved. Scopes map prefixes to namespaces and pass from parent to child; the walk
 * carries them along, while an attribute lookup rebuilds them from the ancestors. An undeclared
 * prefix resolves to an empty string.
 */
#pragma once
// The namespace-resolving walk of pptx_archive.h.
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

namespace corvale::gallery {

using XmlScope = std::shared_ptr<const std::map<std::string, std::string>>;

// The scope at `element`: the parent's scope with the element's own xmlns declarations.
inline XmlScope xml_scope_of(pugi::xml_node element, const XmlScope& parent) {
  std::shared_ptr<std::map<std::string, std::string>> own;
  for (pugi::xml_attribute attribute : element.attributes()) {
    const char* name = attribute.name();
    std::string prefix;
    if (std::strcmp(name, "xmlns") == 0) prefix = "";
    else if (std::strncmp(name, "xmlns:", 6) == 0) prefix = name + 6;
    else continue;
    // The parent's map is copied at the first declaration, so inner prefixes override outer ones
    // for this subtree alone. Elements without declarations share the parent's map.
    if (!own) own = std::make_shared<std::map<std::string, std::string>>(parent ? *parent : std::map<std::string, std::string>{});
    (*own)[prefix] = attribute.value();
  }
  return own ? XmlScope(own) : parent;
}

inline std::pair<std::string, std::string> xml_split_name(const char* qualified) {
  const char* colon = std::strchr(qualified, ':');
  if (!colon) return {"", qualified};
  return {std::string(qualified, colon), colon + 1};
}

inline std::string xml_lookup(const XmlScope& scope, const std::string& prefix) {
  if (!scope) return "";
  auto found = scope->find(prefix);
  return found == scope->end() ? "" : found->second;
}

// The scope in force at `element`, built from its ancestors.
inline XmlScope xml_scope_at(pugi::xml_node element) {
  std::vector<pugi::xml_node> chain;
  for (pugi::xml_node node = element; node && node.type() == pugi::node_element; node = node.parent())
    chain.push_back(node);
  XmlScope scope;
  // The chain runs from the element outward, so it is replayed backwards to let inner declarations
  // win.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) scope = xml_scope_of(*it, scope);
  return scope;
}

template <class Visit>
void for_each_qualified_element(pugi::xml_node top, Visit&& visit) {
  if (!top || top.type() != pugi::node_element) return;
  std::vector<std::pair<pugi::xml_node, XmlScope>> stack;
  // Starting from the ancestors' scope lets prefixes declared on the document's root resolve even
  // when the walk begins at a nested element.
  stack.emplace_back(top, xml_scope_at(top.parent()));
  while (!stack.empty()) {
    auto [node, parent_scope] = std::move(stack.back());
    stack.pop_back();
    XmlScope scope = xml_scope_of(node, parent_scope);
    auto [prefix, local] = xml_split_name(node.name());
    visit(node, xml_lookup(scope, prefix), local);
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
      if (child.type() == pugi::node_element) children.push_back(child);
    // Children are pushed in reverse: for a, b, c the last one pushed is a, and its whole subtree
    // is visited before b.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, scope);
  }
}

inline std::string attribute_namespace(pugi::xml_node element, const std::string& prefix) {
  // An attribute without a prefix has no namespace, even where a default xmlns is in force.
  if (prefix.empty()) return "";
  return xml_lookup(xml_scope_at(element), prefix);
}

}  // namespace corvale::gallery
