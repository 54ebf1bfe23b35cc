#!/usr/bin/env bash
# kepora-tool messages without a running attendant: the list (readable text,
# and JSON), playing one on the (file) sound card, exporting its recording,
# deleting some, and the exit status for ids it does not know.
# Arguments: the attendant program (unused here), kepora-tool.
set -euo pipefail
tool=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export KEPORA_PROGRAM_DIR=$dir/prog
export XDG_RUNTIME_DIR=$dir/run # no attendant runs there
mkdir -p "$KEPORA_PROGRAM_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# record ID TEXT: an 80-byte record, its text then zero bytes.
record() {
    { printf '%s' "$2"; head -c $((80 - ${#2})) /dev/zero; } >"$KEPORA_PROGRAM_DIR/icm$1.txt"
}
# 1356998400 (2013-01-01 00:00:00) is "mfx6o0" in base 36, and so on.
record mfx6o0 "13-01-01 00:00 5550001  0:02"
record mfx6po "#3 13-01-01 00:01 Alice Example  0:03"
record mfx780 "13-01-01 00:12 No Caller ID no audio received No Message"
# 2.7 s: listed as 0:02, cut to whole seconds as the record's length is.
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$KEPORA_PROGRAM_DIR/icmmfx6o0.wav" synth 2.7 sine 700
sox -V1 -r 8000 -c 1 -n -b 16 -e signed-integer "$KEPORA_PROGRAM_DIR/icmmfx6po.wav" synth 3 sine 900
# The caller's details beside one record (the attendant writes them when it
# files a message); the others have none, as messages filed before them.
printf 'name=Anna Lee\nuri=sip:+49301234567@pbx.example.org\nnumber=+49 30 1234567\n' \
    >"$KEPORA_PROGRAM_DIR/icmmfx6po.inf"

"$tool" messages >"$dir/list" || fail "messages exited $?"
python3 - "$dir/list" <<'PY' || fail "the list: $(cat "$dir/list")"
import sys
b = open(sys.argv[1], 'rb').read()
assert b'\0' not in b, 'NUL bytes in the list'
lines = b.decode().splitlines()
assert lines[0].split() == ['ID', 'MAILBOX', 'DATE', 'LENGTH', 'NEW', 'CALLER'], lines[0]
assert lines[1].split() == ['mfx6o0', 'general', '2013-01-01', '00:00:00', '0:02', '*', '5550001'], lines[1]
assert lines[2].split() == ['mfx6po', '3', '2013-01-01', '00:01:00', '0:03', '*', 'Anna', 'Lee', '<+49', '30', '1234567>'], lines[2]
assert lines[3].split() == ['mfx780', 'general', '2013-01-01', '00:12:00', '-', '*', 'No', 'Caller', 'ID'], lines[3]
assert len(lines) == 4, lines
PY

"$tool" messages --json >"$dir/json" || fail "messages --json exited $?"
python3 - "$dir/json" <<'PY' || fail "the JSON: $(cat "$dir/json")"
import json, sys
m = json.load(open(sys.argv[1]))
assert [x['id'] for x in m] == ['mfx6o0', 'mfx6po', 'mfx780'], m
assert m[1]['mailbox'] == 3 and m[0]['mailbox'] is None, m
assert m[1]['caller'] == 'Anna Lee <+49 30 1234567>' and m[1]['date'] == '2013-01-01 00:01:00', m
assert (m[1]['name'], m[1]['number'], m[1]['uri']) == ('Anna Lee', '+49 30 1234567', 'sip:+49301234567@pbx.example.org'), m
assert m[0]['caller'] == '5550001' and m[0]['name'] == '' and m[0]['uri'] == '', m
assert all(x['new'] for x in m), m
assert abs(m[1]['seconds'] - 3.0) < 0.01 and m[2]['seconds'] is None, m
assert m[1]['text'] == '#3 13-01-01 00:01 Alice Example  0:03', m
PY

"$tool" messages export mfx6po "$dir/copy.wav" || fail "export exited $?"
cmp -s "$dir/copy.wav" "$KEPORA_PROGRAM_DIR/icmmfx6po.wav" || fail "export: not the recording"

KEPORA_WAVE=file KEPORA_WAVE_OUT=$dir/played.wav "$tool" messages play mfx6o0 >"$dir/play" ||
    fail "play exited $?"
grep -q "^playing .*icmmfx6o0.wav" "$dir/play" || fail "play said: $(cat "$dir/play")"
[ -s "$dir/played.wav" ] || fail "nothing was played"
# Played: no longer new, in the list and in the message's details file.
"$tool" messages --json | python3 -c '
import json, sys
m = {x["id"]: x for x in json.load(sys.stdin)}
assert not m["mfx6o0"]["new"] and m["mfx6po"]["new"], m' || fail "played is still new"
grep -qx 'played=1' "$KEPORA_PROGRAM_DIR/icmmfx6o0.inf" || fail "no played mark"
# The mark keeps what the file named.
KEPORA_WAVE=file KEPORA_WAVE_OUT=$dir/played2.wav "$tool" messages play mfx6po >/dev/null
grep -qx 'name=Anna Lee' "$KEPORA_PROGRAM_DIR/icmmfx6po.inf" || fail "marking lost the name"

set +e
"$tool" messages delete mfx6o0 nosuch mfx780 2>"$dir/err"
rc=$?
set -e
[ $rc -eq 1 ] || fail "delete with an unknown id: exit $rc, want 1"
grep -q "no message nosuch" "$dir/err" || fail "delete: $(cat "$dir/err")"
for gone in icmmfx6o0.txt icmmfx6o0.wav icmmfx6o0.inf icmmfx780.txt; do
    [ ! -e "$KEPORA_PROGRAM_DIR/$gone" ] || fail "$gone was not deleted"
done
[ -e "$KEPORA_PROGRAM_DIR/icmmfx6po.txt" ] || fail "the other message was deleted"

set +e
"$tool" messages play 2>/dev/null; rc1=$?
"$tool" messages export mfx6po 2>/dev/null; rc2=$?
"$tool" messages play nosuch 2>/dev/null; rc3=$?
set -e
[ $rc1 -eq 2 ] && [ $rc2 -eq 2 ] && [ $rc3 -eq 1 ] || fail "usage exits: $rc1 $rc2 $rc3"
echo ok
