#!/usr/bin/env bash
# Soak of the unattended service: `quellpost --headless` against the virtual modem for MINUTES (default 60)
# with one-minute timers, a message file every minute, a failing and a working connection entry whose
# alert goes out every minute (so the hourly limit refuses sends and the queue fills), and faults cycling:
# the modem unplugged (the simulator stopped, started again under the same link after a while), the modem
# hung (it answers nothing until the line is dropped), sends refused by the device. At the end SIGTERM,
# then a ledger: every message file is sent exactly once, queued in the unsent table, or still in the folder.
#
#   tools/quellpost-soak.sh [MINUTES] [BUILD_DIR] [WORK_DIR]
#
# Prints a summary (return-to-first-send times, resident memory and open descriptors over time, the ledger,
# the SIGTERM time) and keeps everything in WORK_DIR (default: a new folder under /tmp). Exit 0 when no
# message was lost or sent twice. It is not part of the test run: it takes MINUTES.
set -euo pipefail
minutes=${1:-60}
build=$(readlink -f "${2:-build}")
work=${3:-$(mktemp -d /tmp/quellpost-soak.XXXXXX)}
mkdir -p "$work/out"
work=$(readlink -f "$work")
sim_bin=$build/tools/modemsim/qp-modemsim
qp_bin=$build/tools/quellpost/quellpost
qpgsm_bin=$build/tools/qpgsm/qpgsm
for b in "$sim_bin" "$qp_bin" "$qpgsm_bin"; do [ -x "$b" ] || { echo "soak: $b missing (build first)" >&2; exit 2; }; done
command -v sqlite3 >/dev/null || { echo "soak: sqlite3 missing" >&2; exit 2; }

log() { printf '%s  %s\n' "$(date -u +%H:%M:%S)" "$*" | tee -a "$work/soak.log"; }
now_ms() { date +%s%3N; }

sim_pid=
start_sim() {
  "$sim_bin" --profile siemens-mc35i --outbox "$work/outbox.jsonl" --control "$work/sim.sock" \
    --link "$work/modem" --unsolicited-interval 0 >>"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do [ -S "$work/sim.sock" ] && [ -e "$work/modem" ] && return 0; sleep 0.05; done
  echo "soak: the simulator did not start" >&2; return 1
}
stop_sim() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; sim_pid=; rm -f "$work/sim.sock"; }
ask() { "$sim_bin" --ask "$work/sim.sock" "$@" >>"$work/soak.log" 2>&1 || true; }
sent_count() { [ -f "$work/outbox.jsonl" ] && wc -l <"$work/outbox.jsonl" || echo 0; }

cat >"$work/utils.ini" <<EOF
[CheckDB]
StartAvto=-1
Timer=-1
TimerValue=1
TrueConnect=0
FalseConnect=-1
[SpamSMS]
StartAvto=-1
Timer=-1
TimerValue=1
PapkaMonitoringa=$work/out
[AllSettings]
MaxKolSimSMS=160
[GSMModem]
AutoOpenPortGSM=-1
GSMDevice=-1
GSMDeviceComPort=1
GSMDevicePath=$work/modem
AutoGSMDriver=-1
NomerTestSMS=
EOF

# The tables, made by a first run with every switch off, then one administrator and two connections.
(cd "$work" && sed 's/=-1$/=0/' utils.ini >utils.quiet && mkdir -p quiet && mv utils.quiet quiet/utils.ini &&
  "$qp_bin" --headless --once --config-dir "$work/quiet" >/dev/null 2>&1 || true)
sqlite3 "$work/soak-ok.sqlite" 'CREATE TABLE t(x); INSERT INTO t VALUES (1);'
sqlite3 "$work/Wardlist.cds" "INSERT INTO Wardlist VALUES ('+79160000001', '', 'on duty');"
sqlite3 "$work/connectDB.cds" "INSERT INTO connectDB (COM, StringConnect, Description) VALUES
  ('SQLite', '$work/soak-ok.sqlite', 'works'), ('SQLite', '$work/gone.sqlite', 'broken');"

start_sim
(cd "$work" && exec "$qp_bin" --headless --config-dir "$work" >"$work/service.out" 2>"$work/service.err") &
qp_pid=$!
log "service pid $qp_pid, simulator pid $sim_pid, folder $work"

sample() {  # label
  local rss fds
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$qp_pid/status")
  fds=$(ls "/proc/$qp_pid/fd" | wc -l)
  log "sample $1: rss ${rss} kB, descriptors $fds"
  echo "$1 $rss $fds" >>"$work/samples.txt"
}

returns=()
# The modem unplugged for aSecs, then plugged in again: the time from its return to the next message sent.
unplug() {
  local secs=$1 before t0 t1
  log "fault: unplug for ${secs}s"
  stop_sim
  sleep "$secs"
  before=$(sent_count)
  start_sim
  t0=$(now_ms)
  while [ $(($(now_ms) - t0)) -lt 120000 ]; do
    [ "$(sent_count)" -gt "$before" ] && { t1=$(now_ms); returns+=($((t1 - t0))); log "returned: first message after $((t1 - t0)) ms"; return 0; }
    kill -0 "$qp_pid" 2>/dev/null || break
    sleep 0.1
  done
  log "returned: no message within 120 s (hourly limit reached or nothing queued)"
}

sleep 5
sample start
total_s=$((minutes * 60))
t_start=$(date +%s)
n=0
next_file=0
while :; do
  elapsed=$(($(date +%s) - t_start))
  [ "$elapsed" -ge "$total_s" ] && break
  kill -0 "$qp_pid" 2>/dev/null || { log "the service died"; break; }
  if [ "$elapsed" -ge "$next_file" ]; then
    n=$((n + 1))
    name=$(printf 'soak-%03d' "$n")
    printf '+7916%07d\r\n%s\r\n\r\n' "$n" "$name" >"$work/out/.$name.tmp"
    mv "$work/out/.$name.tmp" "$work/out/$name.sms"
    next_file=$((next_file + 60))
    # The faults of each 20-minute cycle, each once when its minute has come (an unplug's wait may pass
    # over a minute).
    cycle=$((elapsed / 1200)) minute=$(( (elapsed / 60) % 20 ))
    for f in 2:unplug40 6:hang 10:refuse 14:unplug90; do
      at=${f%%:*} what=${f#*:}
      [ "$minute" -ge "$at" ] && ! grep -qx "$cycle:$what" "$work/faults.done" 2>/dev/null || continue
      echo "$cycle:$what" >>"$work/faults.done"
      case $what in
        unplug40) unplug 40 ;;
        hang) log "fault: hang"; ask hang ;;
        refuse) log "fault: the next 3 sends refused"; ask fail-sends 3 ;;
        unplug90) unplug 90 ;;
      esac
      break
    done
  fi
  if [ $((elapsed / 60)) -ge $((minutes / 2)) ] && ! grep -q '^half ' "$work/samples.txt"; then sample half; fi
  sleep 1
done
sample end

t0=$(now_ms)
kill -TERM "$qp_pid"
wait "$qp_pid" && rc=0 || rc=$?
t1=$(now_ms)
log "SIGTERM: exit $rc after $((t1 - t0)) ms"
stop_sim

# The ledger.
grep -o '"pdu":"[0-9A-F]*"' "$work/outbox.jsonl" | cut -d'"' -f4 | "$qpgsm_bin" pdu decode --json |
  grep -o '"text":"[^"]*"' | cut -d'"' -f4 >"$work/sent.txt" || true
sqlite3 "$work/nosendsms.cds" 'SELECT TextSMS FROM nosendsms;' >"$work/queued.txt"
lost=0 twice=0 sent=0 queued=0 infolder=0
for i in $(seq "$n"); do
  name=$(printf 'soak-%03d' "$i")
  s=$(grep -c -- "$name\$" "$work/sent.txt" || true)
  q=$(grep -c -- "$name\$" "$work/queued.txt" || true)
  f=0; [ -e "$work/out/$name.sms" ] && f=1
  [ "$s" -gt 1 ] && { twice=$((twice + 1)); log "ledger: $name sent $s times"; }
  [ "$s" -ge 1 ] && sent=$((sent + 1))
  [ "$s" -eq 0 ] && [ "$q" -ge 1 ] && queued=$((queued + 1))
  [ "$s" -eq 0 ] && [ "$q" -eq 0 ] && [ "$f" -eq 1 ] && infolder=$((infolder + 1))
  [ "$s" -eq 0 ] && [ "$q" -eq 0 ] && [ "$f" -eq 0 ] && { lost=$((lost + 1)); log "ledger: $name LOST"; }
done
log "ledger: $n files: $sent sent, $queued queued, $infolder in the folder, $lost lost, $twice sent twice"
log "messages sent in all (alerts included): $(sent_count)"
log "return to first send (ms): ${returns[*]:-none}"
log "lost-line entries: $(grep -c 'Связь с модемом потеряна' "$work/service.out" || true), restored: $(grep -c 'Связь с модемом восстановлена' "$work/service.out" || true), hung: $(grep -c 'Модем не отвечает' "$work/service.out" || true)"
log "folder passes: $(grep -c 'Финиш автоматической проверки папки' "$work/service.out" || true), connection passes: $(grep -c 'Финиш автоматической проверки коннекта' "$work/service.out" || true)"
cat "$work/samples.txt" | tee -a "$work/soak.log"
[ "$lost" -eq 0 ] && [ "$twice" -eq 0 ] && [ "$rc" -eq 0 ]
