#pragma once
// The package downloads and uploads: playlist and gallery packages of the lyrics console and
// the local backup, made and restored only from this machine.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "packages/playlist_package.h"
#include "web/handler.h"

namespace corvale::web {

// The text of a failure that a package route answers with 400 (a refusal, a file-system error,
// a damaged ZIP); nullopt for anything else, which stays the router's unexpected failure.
std::optional<std::string> package_failure_text(const std::exception_ptr& failure);

// Builds a package and sends it as a download; a refused build is answered 400 with its text,
// or `fallback` when the text is empty.
void send_package(Handler& handler, const std::function<packages::PackageFile()>& build, std::string_view fallback);

void register_package_routes();

}  // namespace corvale::web
