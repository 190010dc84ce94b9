#!/bin/sh
# Installs every Debian package and npm module the build, the server and the tests need.
# Safe to run again: apt-get and npm ci skip what is already in place.
set -eu
export DEBIAN_FRONTEND=noninteractive
packages="build-essential cmake ninja-build ccache mold pkg-config git ca-certificates
  libsqlite3-dev libssl-dev zlib1g-dev libboost-dev nlohmann-json3-dev libicu-dev
  libpcre2-dev libzip-dev libpugixml-dev libvips-dev libpoppler-cpp-dev libqrencode-dev
  libcurl4-openssl-dev libplist-dev libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  libsword-dev sword-text-kjv sword-text-web sqlite3 qpdf python3"
# A test loads the server with wrk: many short requests from this computer at once.
packages="$packages wrk"
# The tests drive the pages in Chromium's headless shell, render their Chinese text with the
# Noto CJK fonts, their emoji with Noto Color Emoji and their music symbols with Noto Music (in
# fonts-noto-core), and read the QR codes back with zbarimg. FreeFont, Liberation and DejaVu
# are there as on a desktop, so that no test passes only because a common font is missing.
if [ "${1:-}" = "--with-browser-tests" ]; then
  packages="$packages chromium-headless-shell fonts-noto-cjk fonts-noto-color-emoji fonts-noto-core zbar-tools
    fonts-freefont-ttf fonts-liberation2 fonts-dejavu"
fi
# The benchmarks set zip and unzip beside the package routes.
if [ "${1:-}" = "--with-bench" ]; then
  packages="$packages zip unzip"
fi
# Node.js may come from elsewhere with its own npm; take Debian's only when none is there.
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
# The reverse-proxy tests run nginx, Caddy and Apache as processes of their own on loopback.
# Installing them must leave the system's services stopped, so that nothing listens on ports 80
# and 443 because of the tests: a policy-rc.d refuses every service start during the install (the
# one in place, if any, is put back afterwards), and each service is kept from starting at boot.
# A machine that has one of them already keeps it as it is.
install_stopped_services() {
  wanted=""
  # Each package's program has the package's name.
  for package in "$@"; do
    [ -x "/usr/sbin/$package" ] || [ -x "/usr/bin/$package" ] || command -v "$package" >/dev/null 2>&1 ||
      wanted="$wanted $package"
  done
  [ -n "$wanted" ] || return 0
  policy=/usr/sbin/policy-rc.d
  kept=""
  if [ -e "$policy" ]; then
    kept=$(mktemp)
    cp -p "$policy" "$kept"
  fi
  restore_policy() {
    if [ -n "$kept" ]; then mv -f "$kept" "$policy"; else rm -f "$policy"; fi
    kept=""
    trap - EXIT INT TERM
  }
  trap restore_policy EXIT
  trap 'exit 1' INT TERM
  printf '#!/bin/sh\n# No service starts while the test dependencies are installed.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $wanted
  for package in $wanted; do
    # Caddy has a systemd unit only; systemctl disables a unit even where systemd is not running.
    update-rc.d "$package" disable >/dev/null 2>&1 || true
    systemctl disable "$package.service" >/dev/null 2>&1 || true
  done
  restore_policy
}
if [ "${1:-}" = "--with-browser-tests" ]; then
  install_stopped_services nginx caddy apache2
fi
if [ "${1:-}" = "--with-browser-tests" ] && [ -f tests/browser/package.json ]; then
  (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
fi
