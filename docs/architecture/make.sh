#!/usr/bin/env bash
# The picture of the libraries and their links: docs/architecture/rooms.svg (docs/architecture.md).
#
# It is made from CMake's own dependency graph, so it shows what the CMakeLists files link, not what someone
# drew: a throw-away configure of the source tree with --graphviz, the project's libraries only (no external
# library, no executable, no test), the links that follow from others left out (tred), the rooms of app/
# grouped in one box, then dot. Installs the Debian package graphviz when dot is missing (with sudo when not
# root). The project's own build dependencies must be there (./quellpost.sh build installs them).
#   Usage: docs/architecture/make.sh
set -euo pipefail
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$here/rooms.svg"

# The libraries the picture must show: app/ and its rooms, and for context what lies under and over them.
# A target named here that CMake no longer defines stops the script (the note would be out of date); a
# library CMake defines that is not named here is drawn too, with a note.
expected=(
  qp_app qp_app_core qp_app_probes qp_app_sending qp_app_alerting qp_app_service
  qp_gui qp_gsm qp_drivers qp_at qp_pdu qp_platform
)
# Libraries that are no part of the product: the virtual modem's engine (tools/modemsim, used by tests).
ignored='^qp_modemsim_core$'

command -v cmake >/dev/null 2>&1 || { echo "cmake is missing: run ./quellpost.sh build first" >&2; exit 1; }
if ! command -v dot >/dev/null 2>&1 || ! command -v tred >/dev/null 2>&1; then
  echo "Installing missing package: graphviz" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >&2
  $sudo apt-get install -y -qq --no-install-recommends graphviz >&2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build"
# Read by --graphviz from the build folder.
cat > "$tmp/build/CMakeGraphVizOptions.cmake" <<EOF
set(GRAPHVIZ_GRAPH_NAME "quellpost")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "$ignored")
EOF
if ! cmake -S "$root" -B "$tmp/build" -G Ninja --graphviz="$tmp/qp.dot" -DQP_BENCH=OFF >"$tmp/cmake.log" 2>&1; then
  cat "$tmp/cmake.log" >&2
  echo "make.sh: the project did not configure" >&2
  exit 1
fi

# The targets CMake drew, by their labels.
mapfile -t drawn < <(sed -n 's/^ *"node[0-9]*" \[ label = "\([^"]*\)".*/\1/p' "$tmp/qp.dot" | sort -u)
missing=()
for t in "${expected[@]}"; do
  printf '%s\n' "${drawn[@]}" | grep -qx "$t" || missing+=("$t")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "make.sh: CMake defines no library ${missing[*]}; update the list in $0 and docs/architecture.md" >&2
  exit 1
fi
for t in "${drawn[@]}"; do
  printf '%s\n' "${expected[@]}" | grep -qx "$t" || echo "make.sh: note: library $t is drawn but not named in $0" >&2
done

# CMake's legend (every kind of target) goes; each node is labelled with its target and folder; the targets
# of app/ (qp_app, qp_app_<room>) are put into one cluster. Then tred leaves out every link that follows
# from others, so each arrow is a step of the layering.
awk '
  /^subgraph clusterLegend/ { legend = 1; next }
  legend { if ($0 ~ /^}/) legend = 0; next }
  /^digraph/ {
    print
    print "  graph [ rankdir = TB, fontname = \"Helvetica\", fontsize = 11, labelloc = b, nodesep = 0.35, ranksep = 0.45,"
    print "          label = \"A -> B: A links B and may include its headers. Links that follow from others are not drawn.\" ];"
    print "  node [ shape = box, style = \"rounded,filled\", fillcolor = \"#eeeeee\", color = \"#666666\", fontname = \"Helvetica\" ];"
    print "  edge [ color = \"#444444\", arrowsize = 0.7 ];"
    next
  }
  /^node \[/ { skip = 1 }
  skip { if ($0 ~ /^\];/) skip = 0; next }
  match($0, /^ *"node[0-9]+" \[ label = "[^"]*"/) {
    id = $0; sub(/^ *"/, "", id); sub(/".*/, "", id)
    name = $0; sub(/^[^=]*= "/, "", name); sub(/".*/, "", name)
    if (name == "qp_app") folder = "app/"
    else if (name ~ /^qp_app_/) { folder = name; sub(/^qp_app_/, "app/", folder); folder = folder "/" }
    else { folder = name; sub(/^qp_/, "", folder); folder = folder "/" }
    attrs = "label = \"" name "\\n" folder "\""
    if (name ~ /^qp_app(_|$)/) { attrs = attrs ", fillcolor = \"#dbe8f7\", color = \"#2f5d8a\""; app[++n] = id }
    print "    \"" id "\" [ " attrs " ];"
    next
  }
  /^}/ {
    print "  subgraph cluster_app {"
    print "    label = \"app/ and its rooms\"; labelloc = b; labeljust = l; style = \"rounded,dashed\"; color = \"#2f5d8a\";"
    for (i = 1; i <= n; i++) print "    \"" app[i] "\";"
    print "  }"
    print
    next
  }
  { print }
' "$tmp/qp.dot" > "$tmp/rooms.dot"
tred "$tmp/rooms.dot" > "$tmp/rooms-reduced.dot"
dot -Tsvg "$tmp/rooms-reduced.dot" -o "$tmp/rooms.svg"
mv "$tmp/rooms.svg" "$out"
echo "$out"
