#pragma once
// The statements of a batched read cut into chunks: every full chunk runs the same SQL, so its
// statement is compiled once and run again; a shorter last chunk gets a statement of its own.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "scripture/readonly_db.h"

namespace corvale::scripture {

class ChunkStatements {
 public:
  // `sql` gives the statement text of a chunk of that many values.
  ChunkStatements(const Database& connection, std::size_t chunk, std::function<std::string(std::size_t)> sql)
      : connection_(connection), chunk_(chunk), sql_(std::move(sql)) {}

  // The statement of a chunk of `count` values, before its first row with no parameter bound.
  Statement& for_chunk(std::size_t count) {
    std::optional<Statement>& statement = count == chunk_ ? full_ : last_;
    if (statement && count == chunk_) return statement->reset();
    statement.reset();
    return statement.emplace(connection_, sql_(count));
  }

 private:
  const Database& connection_;
  std::size_t chunk_;
  std::function<std::string(std::size_t)> sql_;
  std::optional<Statement> full_;
  std::optional<Statement> last_;
};

}  // namespace corvale::scripture
