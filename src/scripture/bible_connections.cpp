/*
 * Opens a version's database on a thread's first request and then returns the stored connection.
 * The reference stays valid while further versions are opened, since map nodes do not move, but
 * close_db ends it.
 */
#include "scripture/bible_connections.h"

#include <stdexcept>

#include "scripture/version_registry.h"

namespace corvale::scripture {

const Database& db(std::string_view version) {
  std::string code = _norm_ver(version);
  _local.has_map = true;
  auto found = _local.conns.find(code);
  if (found != _local.conns.end()) return found->second;
  std::string path;
  // An unregistered code gets the primary database, stored under the code asked for.
  if (const BibleVersion* registered = find_version(code)) path = registered->path;
  else path = PRIMARY.db_path();
  if (path.empty()) throw std::runtime_error("no Bible database is registered");
  Database connection = open_readonly_db(path, false);
  connection.exec("PRAGMA cache_size = -2000;");
  connection.exec("PRAGMA temp_store = MEMORY;");
  // Stored only after setup succeeded, so a failed opening is tried again on the next call.
  return _local.conns.emplace(code, std::move(connection)).first->second;
}

void close_db() noexcept {
  for (auto& [code, connection] : _local.conns) connection.close();
  _local.conns.clear();
  _local.has_map = true;
}

std::size_t open_connection_count_for_tests() { return _local.conns.size(); }

}  // namespace corvale::scripture
