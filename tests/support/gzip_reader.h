#pragma once
// Reads back what the server sends gzip-compressed, for the tests that compare bodies.
#include <string>

namespace corvale {

// The bytes of the one gzip member in `data`; a test fails when the stream is broken,
// unfinished or followed by more bytes.
std::string gunzip(const std::string& data);

}  // namespace corvale
