#!/usr/bin/env bash
# qpgsm pdu encode/decode and qpgsm demo: outputs and exit statuses of the real binary.
# usage: cli_test.sh PATH/TO/qpgsm
set -u
qpgsm=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect NAME WANTED_STATUS WANTED_STDOUT -- ARGS...
expect() {
  local name=$1 status=$2 want=$3
  shift 4
  local got rc
  got=$("$qpgsm" "$@" 2>/tmp/qp_pdu_cli_err.$$)
  rc=$?
  [ "$rc" -eq "$status" ] || fail "$name: exit status $rc, wanted $status ($(cat /tmp/qp_pdu_cli_err.$$))"
  [ "$got" = "$want" ] || fail "$name: output
$got
wanted
$want"
}

expect "encode Test" 0 "0011000B912143658709F10000AA04D4F29C0E 18" -- pdu encode --to +12345678901 --text Test
expect "encode cyrillic" 0 "0011000B912143658709F10008AA0C041F04400438043204350442 26" -- \
  pdu encode --to +12345678901 --text "Привет"
expect "confirm" 0 "0031000B912143658709F10000AA04D4F29C0E 18" -- pdu encode --to +12345678901 --text Test --confirm
expect "alert, no validity" 0 "0001000B912143658709F1001004D4F29C0E 17" -- \
  pdu encode --to +12345678901 --text Test --alert --validity none
expect "validity 0.75 days" 0 "0011000B912143658709F100009B04D4F29C0E 18" -- \
  pdu encode --to +12345678901 --text Test --validity 0.75
expect "forced ucs2" 0 "0011000B912143658709F10008AA0400410042 18" -- \
  pdu encode --to +12345678901 --text AB --coding ucs2
expect "forced 8bit" 0 "0011000B912143658709F10004AA024142 16" -- \
  pdu encode --to +12345678901 --text AB --coding 8bit

long=$(printf 'A%.0s' $(seq 200))
out=$("$qpgsm" pdu encode --to +12345678901 --text "$long" --ref 42)
[ $? -eq 0 ] || fail "long text: exit status"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "long text: wanted 2 parts, got: $out"
case "$(printf '%s\n' "$out" | sed -n 1p)" in
  0051000B912143658709F10000AAA00500032A020182C160*" 154") ;;
  *) fail "long text part 1: $out" ;;
esac
case "$(printf '%s\n' "$out" | sed -n 2p)" in
  0051000B912143658709F10000AA360500032A0202*) ;;
  *) fail "long text part 2: $out" ;;
esac
# Both parts decode back to the text.
joined=$(printf '%s\n' "$out" | cut -d' ' -f1 | "$qpgsm" pdu decode | sed -n 's/^text: //p' | tr -d '\n')
[ "$joined" = "$long" ] || fail "long text round trip: $joined"

# Round trip of UTF-8 text through encode and decode.
pdu=$("$qpgsm" pdu encode --to 79161234567 --text "Ошибка БД: billing ✓ 😀" | cut -d' ' -f1)
got=$("$qpgsm" pdu decode "$pdu" | sed -n 's/^text: //p')
[ "$got" = "Ошибка БД: billing ✓ 😀" ] || fail "unicode round trip: $got"

# Invalid UTF-8: a clear error and status 2, never a crash.
"$qpgsm" pdu encode --to +1 --text "$(printf 'ab\xff\xfe')" >/dev/null 2>/tmp/qp_pdu_cli_err.$$
rc=$?
[ $rc -eq 2 ] || fail "invalid UTF-8 text: exit status $rc"
grep -q "UTF-8" /tmp/qp_pdu_cli_err.$$ || fail "invalid UTF-8 text: no clear message"
"$qpgsm" pdu encode --to "$(printf '+7\xc0\xaf')" --text x >/dev/null 2>&1
[ $? -eq 2 ] || fail "overlong UTF-8 number: exit status"
"$qpgsm" pdu encode --to +1 --text "$(printf '\xed\xa0\x80')" >/dev/null 2>&1
[ $? -eq 2 ] || fail "encoded surrogate: exit status"
"$qpgsm" pdu encode --to +1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "missing --text: exit status"
"$qpgsm" pdu encode --to +1 --text x --coding 9bit >/dev/null 2>&1
[ $? -eq 2 ] || fail "bad coding: exit status"

# Decoding.
got=$("$qpgsm" pdu decode 07910700000000F1040B912143658709F100001101917061002108C834888E2ECBCB)
[ $? -eq 0 ] || fail "decode deliver: exit status"
printf '%s\n' "$got" | grep -qx "text: Hi there" || fail "decode deliver: $got"
printf '%s\n' "$got" | grep -qx "phone: 12345678901" || fail "decode deliver phone: $got"
"$qpgsm" pdu decode "XYZ123" >/dev/null 2>&1
[ $? -eq 1 ] || fail "bad hex: exit status"
got=$("$qpgsm" pdu decode --json 001 2>/dev/null)
[ $? -eq 1 ] || fail "too short: exit status"
case "$got" in '{"error":true,'*) ;; *) fail "too short: $got" ;; esac
# One bad line among good ones: every line decoded, status 1.
got=$(printf '0011000B912143658709F10000AA04D4F29C0E\n\nZZ\n00062A0B912143658709F1110191706100211101917071002100\n' |
  "$qpgsm" pdu decode --json 2>/dev/null)
rc=$?
[ $rc -eq 1 ] || fail "stdin with a bad line: exit status $rc"
[ "$(printf '%s\n' "$got" | wc -l)" -eq 3 ] || fail "stdin: wanted 3 JSON lines: $got"

# Regression: several PDUs were decoded into one record, so a SUBMIT after a DELIVER with time zone -7
# kept the DELIVER's "GMT -7" and date. Each input is decoded on its own, as arguments and from stdin.
deliver=07910700000000F1040B912143658709F100001101917061008A08C834888E2ECBCB
submit=0011000B912143658709F10000AA04D4F29C0E
want="date: 19.10.2011 07:16:00  GMT -7
date: -  GMT 0"
got=$("$qpgsm" pdu decode "$deliver" "$submit" | grep '^date: ')
[ "$got" = "$want" ] || fail "two PDUs as arguments: $got"
got=$(printf '%s\n%s\n' "$deliver" "$submit" | "$qpgsm" pdu decode | grep '^date: ')
[ "$got" = "$want" ] || fail "two PDUs on stdin: $got"
got=$(printf '%s\n%s\n' "$deliver" "$submit" | "$qpgsm" pdu decode --json | sed -n 2p)
case "$got" in *'"date_time":null,"gmt":0,'*) ;; *) fail "second JSON record: $got" ;; esac

# JSON escaping: quote, backslash, line feed, a control character and a non-BMP character.
# UCS2 user data: 0022 005C 000A 0001 D83D DE00
json=$("$qpgsm" pdu decode --json 00040B912143658709F10008110191706100210C0022005C000A0001D83DDE00)
case "$json" in
  *'"text":"\"\\\n\u0001😀"'*) ;;
  *) fail "JSON escaping: $json" ;;
esac
if command -v python3 >/dev/null; then
  printf '%s\n' "$json" | python3 -c '
import json, sys
o = json.loads(sys.stdin.readline())
assert o["text"] == "\"\\\n\x01\U0001F600", o["text"]
assert o["date_time"] == "2011-10-19T07:16:00" and o["gmt"] == 3 and o["coding"] == "ucs2", o
for k in ("error","incoming","report","service_center","phone","text","coding","dcs","pid","first_octet","ref_id",
          "part_id","part_count","part_number","date_time","gmt","report_status","ttl_type","ttl_value"):
    assert k in o, k
' || fail "JSON is not valid or misses fields: $json"
fi

# The demo.
got=$("$qpgsm" demo)
[ $? -eq 0 ] || fail "demo: exit status"
[ "$(printf '%s\n' "$got" | grep -c 'round trip: the decoded parts give the text back')" -eq 2 ] || fail "demo: $got"

rm -f /tmp/qp_pdu_cli_err.$$
if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all qpgsm pdu checks passed"
