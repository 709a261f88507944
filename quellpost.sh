#!/usr/bin/env bash
# Quellpost: one script for a newcomer on Debian 12.
#   ./quellpost.sh          install what is missing, build, and run the product
#   ./quellpost.sh test     install what is missing, build, and run the whole test suite
#                           (sanitizer build first, then the normal build; CTest's summary comes last)
#   ./quellpost.sh build    install what is missing and build only
#   ./quellpost.sh package  install what is missing, build, and make the Debian package (build/quellpost_*.deb)
#   ./quellpost.sh screenshots   the window's pages as pictures in docs/screenshots/ (under Xvfb)
#   ./quellpost.sh fuzz NAME [SECONDS]   run one libFuzzer target (clang build) for a while
#   ./quellpost.sh bench    build and run the benchmarks
#   ./quellpost.sh format [--check]   lay out the C++ sources as .clang-format says (--check: only report)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
root=$PWD
jobs=$(nproc 2>/dev/null || echo 2)
# Test processes at once. The cases mostly wait (modem replies and their time-outs, lease periods, servers
# starting), so twice the cores keeps the machine busy without starving a case: on 2 cores the normal
# build's suite took 392 s at 2 at once and 200 s at 4, with the same cases passing.
test_jobs=$((jobs * 2))

# Every Debian package the project needs to build, test, benchmark and fuzz. The connection probes link
# libpq, unixODBC and SQLite; their tests start their own PostgreSQL server (initdb and postgres of the
# package postgresql, run as its system user when the tests run as root) and register Debian's ODBC drivers
# for PostgreSQL and SQLite in a private odbcinst.ini. The window is Qt Widgets (qt6-base-dev) with the
# platform plugins of qt6-qpa-plugins and a font with Cyrillic (fonts-dejavu-core); the Debian package is
# made by CPack, whose dependency list comes from dpkg-shlibdeps (dpkg-dev, file). The service talks to
# systemd (ready, watchdog, state line) through libsystemd (libsystemd-dev).
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite sqlite3 qt6-qpa-plugins fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  libpq-dev unixodbc unixodbc-dev libsqlite3-dev libsystemd-dev
  postgresql odbc-postgresql libsqliteodbc
  dpkg-dev file
)

# install_missing [extra packages...]
install_missing() {
  local missing=()
  for p in "${packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >&2
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# configure DIR [cmake args...]
configure() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@" >&2
  fi
}

build_normal() {
  configure "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build" -j "$jobs" >&2
}

build_sanitize() {
  configure "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQP_SANITIZE=ON -DQP_BENCH=OFF \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
  cmake --build "$root/build-asan" -j "$jobs" >&2
}

# The Debian package of the normal build; prints its path.
make_package() {
  (cd "$root/build" && cpack -G DEB >&2)
  ls -t "$root"/build/quellpost_*.deb | head -1
}

# The package unpacked into a temporary root: its files are there and its quellpost runs.
check_package() {
  local deb=$1 tmp
  tmp=$(mktemp -d)
  dpkg-deb -x "$deb" "$tmp"
  for f in usr/bin/quellpost usr/bin/qpgsm usr/bin/qp-modemsim usr/share/applications/quellpost.desktop \
           usr/share/icons/hicolor/256x256/apps/quellpost.png usr/lib/systemd/system/quellpost.service \
           usr/share/quellpost/udev/77-quellpost-modem.rules; do
    [ -e "$tmp/$f" ] || { echo "package check: $f missing in $deb" >&2; rm -rf "$tmp"; return 1; }
  done
  local version
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$tmp/usr/bin/quellpost" --version)
  rm -rf "$tmp"
  echo "package check: $(basename "$deb"): $version" >&2
  [ "$version" = "Quellpost $(sed -n 's/^project(Quellpost VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ]
}

cmd=${1:-run}
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    install_missing
    build_normal
    exec "$root/build/tools/quellpost/quellpost" --demo "$@"
    ;;
  build)
    install_missing
    build_normal
    ;;
  package)
    install_missing
    build_normal
    deb=$(make_package)
    check_package "$deb"
    echo "$deb"
    ;;
  screenshots)
    install_missing xvfb xauth
    build_normal
    exec "$root/docs/screenshots/make.sh" "$root/build"
    ;;
  test)
    # The mail test sends through a real mail transfer agent (msmtp, run as sendmail) to an SMTP server
    # of its own (aiosmtpd). msmtp-mta, which makes /usr/sbin/sendmail, only where no other MTA has it:
    # it would replace that one.
    mta=msmtp-mta
    [ -e /usr/sbin/sendmail ] && mta=
    install_missing msmtp python3-aiosmtpd $mta
    build_sanitize
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export QT_QPA_PLATFORM=offscreen
    echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
    if ! (cd "$root/build-asan" && ctest --output-on-failure -j "$test_jobs" --timeout 600); then
      echo "sanitizer build: tests failed" >&2
      exit 1
    fi
    build_normal
    echo "== Debian package =="
    check_package "$(make_package)"
    echo "== normal build =="
    cd "$root/build" && exec ctest --output-on-failure -j "$test_jobs" --timeout 600
    ;;
  fuzz)
    install_missing
    build_sanitize
    name=${1:?usage: ./quellpost.sh fuzz NAME [SECONDS]}
    seconds=${2:-600}
    corpus="$root/fuzz/corpus/$name"
    mkdir -p "$corpus" "$root/build-asan/fuzz-artifacts"
    work=$(mktemp -d)
    bin=$(find "$root/build-asan/fuzz" -type f -name "$name" -perm -u+x | head -1)
    [ -n "$bin" ] || { echo "no fuzz target $name" >&2; exit 2; }
    exec "$bin" -max_total_time="$seconds" -artifact_prefix="$root/build-asan/fuzz-artifacts/" \
      "$work" "$corpus"
    ;;
  format)
    install_missing
    exec "$root/tools/format.sh" "$@"
    ;;
  bench)
    install_missing
    build_normal
    for b in "$root"/build/bench/*/qp_bench_*; do [ -x "$b" ] && "$b" "$@"; done
    ;;
  *)
    echo "usage: $0 [run|test|build|package|screenshots|fuzz NAME [SECONDS]|bench]" >&2
    exit 2
    ;;
esac
