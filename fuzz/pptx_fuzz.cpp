// One input is one uploaded PowerPoint file, whose text is taken for lyrics. Every outcome is
// lines of text or a refusal with its message and status; nothing else escapes the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/text.h"
#include "gallery/pptx_text.h"

namespace {

using namespace corvale;
using namespace corvale::gallery;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "pptx_fuzz: broken promise: %s\n", what);
  std::abort();
}

std::filesystem::path FILE_PATH;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE_PATH = std::filesystem::temp_directory_path() / ("corvale-pptx-fuzz-" + std::to_string(getpid()) + ".pptx");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(FILE_PATH, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  gallery::PresentationTextResult result = gallery::extract_pptx_text(FILE_PATH.string());
  require(result.lines.has_value() == result.error.empty(), "text or a refusal, never both");
  if (result.lines) {
    require(result.status == 200, "text comes with status 200");
    for (const std::string& line : *result.lines) require(valid_utf8(line), "every line is UTF-8");
  } else {
    require(result.status >= 400 && result.status < 500, "a refusal is the client's error");
  }
  return 0;
}
