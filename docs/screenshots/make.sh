#!/usr/bin/env bash
# The window's pages as pictures: docs/screenshots/*.png, made under a virtual X server (Xvfb) from the
# demo folder (virtual modem, start-up checks and sends done). Usually run as ./quellpost.sh screenshots,
# which installs Xvfb and builds first.  Usage: docs/screenshots/make.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
# The demo finds the virtual modem on PATH.
export PATH="$build/tools/modemsim:$PATH"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$build/tests/gui/qp_gui_screenshots" "$here"
