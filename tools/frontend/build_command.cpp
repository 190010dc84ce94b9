/*
 * Parses the arguments, composes the generated unit in memory and compares it with the output
 * file. When the two are equal nothing is written, and --check stops after the comparison.
 * Otherwise the text is staged in a temporary folder and its bytes then replace the output file.
 */
#include "build_command.h"

#include <cstdlib>
#include <ostream>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"
#include "frontend_errors.h"
#include "module_generation.h"

namespace corvale::frontend {

namespace {

constexpr const char* _USAGE = "usage: build_frontend [-h] [--check]";
constexpr const char* _DESCRIPTION =
    "Embed the frontend resources into a generated source unit for single-file builds.";
constexpr const char* _CHECK_HELP = "Check whether the generated file is current";

// The outcome of parsing. A non-empty `error` takes precedence over the two flags in
// build_frontend_main.
struct _Options {
  bool check = false;
  bool help = false;
  std::string error;
};

// Long options may be abbreviated to any unambiguous prefix.
_Options _parse(const std::vector<std::string>& args) {
  _Options options;
  bool positional_only = false;
  std::vector<std::string> unrecognized;
  for (const std::string& arg : args) {
    // The first "--" ends option parsing and is dropped; whatever follows ends up among the
    // unrecognized arguments, as the command takes no positional ones.
    if (!positional_only && arg == "--") {
      positional_only = true;
      continue;
    }
    if (!positional_only && arg == "-h") {
      options.help = true;
      continue;
    }
    // A bare "--" has size 2 and does not count as a long option.
    if (!positional_only && arg.size() > 2 && arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      std::string value_part;
      // The value part keeps its "=", so that "--check=" with an empty value is still told apart
      // from "--check".
      if (auto eq = name.find('='); eq != std::string::npos) {
        value_part = name.substr(eq);
        name = name.substr(0, eq);
      }
      // The typed name must be a prefix of the option: "--ch" gives "ch" and matches check, while
      // "--checks" matches nothing.
      bool is_check = std::string("check").rfind(name, 0) == 0;
      bool is_help = std::string("help").rfind(name, 0) == 0;
      // Only an empty name is a prefix of both options, as in "--=x".
      if (is_check && is_help) {
        options.error = "ambiguous option: " + arg + " could match --help, --check";
        return options;
      }
      if (is_check || is_help) {
        // Neither option takes a value, so "--check=yes" is refused with the message ending in
        // 'yes'; substr(1) drops the "=".
        if (!value_part.empty()) {
          options.error = "argument " + std::string(is_check ? "--check" : "-h/--help") + ": ignored explicit argument '" +
                          value_part.substr(1) + "'";
          return options;
        }
        (is_check ? options.check : options.help) = true;
        if (is_help) return options;
        continue;
      }
    }
    unrecognized.push_back(arg);
  }
  // Unknown arguments are collected first so that one message names them all.
  if (!unrecognized.empty()) {
    options.error = "unrecognized arguments:";
    for (const std::string& arg : unrecognized) options.error += " " + arg;
  }
  return options;
}

// A temporary folder of this run, removed with its content when the run ends.
class _TemporaryFolder {
 public:
  _TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, so the buffer must be writable and the real
    // path is known only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvale-frontend-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
    path_ = pattern;
  }
  ~_TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  _TemporaryFolder(const _TemporaryFolder&) = delete;
  _TemporaryFolder& operator=(const _TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

int build_frontend_main(const std::vector<std::string>& args, const FrontendPaths& paths, std::ostream& out,
                        std::ostream& err) {
  _Options options = _parse(args);
  if (!options.error.empty()) {
    err << _USAGE << "\nbuild_frontend: error: " << options.error << "\n";
    return 2;
  }
  if (options.help) {
    out << _USAGE << "\n\n" << _DESCRIPTION << "\n\noptions:\n  -h, --help  show this help message and exit\n"
        << "  --check     " << _CHECK_HELP << "\n";
    return 0;
  }

  // Every source is composed and checked before the output file is looked at.
  std::string generated = generate_module(paths.frontend_dir);

  std::string current;
  std::error_code exists_error;
  // A missing output file leaves `current` empty, which differs from any non-empty generated text
  // and so counts as stale. Reading as text turns CRLF into LF, so line ends alone do not make the
  // file stale.
  if (std::filesystem::exists(paths.output_file, exists_error)) current = read_source_text(paths.output_file);

  if (current == generated) {
    out << "embedded_frontend is up to date\n";
    return 0;
  }
  if (options.check) {
    out << "embedded_frontend needs to be regenerated\n";
    return 1;
  }
  {
    _TemporaryFolder folder;
    std::filesystem::path staged = folder.path() / paths.output_file.filename();
    // The staged copy is read back as raw bytes, so the output gets exactly what was staged,
    // without line end conversion.
    write_file_atomic(staged, generated);
    // The unit is replaced in one step, so an interrupted build never leaves half of it.
    write_file_atomic(paths.output_file, read_source_bytes(staged));
  }
  out << "Generated embedded_frontend\n";
  return 0;
}

}  // namespace corvale::frontend
