#pragma once
// The package downloads and uploads: playlist and gallery packages of the lyrics console and
// the local backup, made and restored only from this machine.
#include <exception>
#include <optional>
#include <string>

namespace corvale::web {

// The text of a failure that a package route answers with 400 (a refusal, a file-system error,
// a damaged ZIP); nullopt for anything else, which stays the router's unexpected failure.
std::optional<std::string> _package_failure_text(const std::exception_ptr& failure);

void register_package_routes();

}  // namespace corvale::web
