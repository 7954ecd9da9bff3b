#!/usr/bin/env bash
# kamet-cli against a full disk, a read-only disk and FIFOs, as a user meets them: every run ends
# in bounded time, says why in Russian, exits non-zero, and leaves the old file byte for byte.
#
#   tests/cli/hostile_files.sh path/to/kamet-cli [path/to/kamet200]
#
# With kamet200 it also ends the window with SIGTERM on a full disk and with FIFOs and a device
# link in the settings files' places.
#
# Mounts small tmpfs file systems, so it needs the right to mount (root); elsewhere it exits 77
# (skipped). Every command runs under `timeout`: a hang is a failure, not a stuck test.
set -u
cli=${1:?path to kamet-cli}
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
full=$work/full
ro=$work/ro
mkdir -p "$full" "$ro"
gui=$work/gui
cleanup() {
    [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
    umount -l "$gui" 2>/dev/null
    umount -l "$full" 2>/dev/null
    umount -l "$ro" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=2m tmpfs "$full" 2>/dev/null; then
    echo "SKIP: no right to mount a tmpfs"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# run NAME EXPECTED-TEXT CMD...: bounded, non-zero, the text on stderr.
run() {
    local name=$1 text=$2
    shift 2
    local start=$SECONDS
    timeout 60 "$@" >"$work/out" 2>"$work/err"
    local rc=$?
    echo "$name: exit $rc after $((SECONDS - start)) s: $(grep -v '^\s*$' "$work/err" | tail -n 2 | tr '\n' ' ')"
    [ $rc -eq 124 ] && fail "$name hangs"
    [ $rc -eq 0 ] && fail "$name reports success"
    grep -q -- "$text" "$work/err" || fail "$name does not say \"$text\""
}
same() { # same NAME COPY FILE
    cmp -s "$2" "$3" || fail "$1: the old file changed ($(stat -c %s "$3") bytes now)"
}

# --- The full disk: the old log and the old scheme stay whole.
head -c 500000 /dev/urandom | base64 >"$full/old.csv"
cp "$full/old.csv" "$work/old.csv"
printf '<?xml version="1.0" encoding="iso-8859-1"?>\r\n<scheme>\r\n  <panels>\r\n    <0>\r\n      <type>1</type>\r\n    </0>\r\n  </panels>\r\n</scheme>\r\n' >"$full/old.ipa"
cp "$full/old.ipa" "$work/old.ipa"
cp "$work/old.ipa" "$work/source.ipa"
dd if=/dev/zero of="$full/filler" bs=4k 2>/dev/null
run "stream --log on a full disk" "на диске нет места" \
    "$cli" --port DEMO stream --frames 60 --log "$full/old.csv"
same "stream --log" "$work/old.csv" "$full/old.csv"
run "scheme --write on a full disk" "на диске нет места" \
    "$cli" scheme "$work/source.ipa" --write "$full/old.ipa"
same "scheme --write" "$work/old.ipa" "$full/old.ipa"
ls -a "$full" | grep -E '\.(kamet-)?[A-Za-z0-9]{6}$' && fail "temporary files left on the full disk"

# --- A read-only disk: the remark file cannot take the new codes, and the user is told.
mount -t tmpfs -o size=64k tmpfs "$ro"
: >"$ro/error_code.mem"
mount -o remount,ro "$ro"
timeout 60 "$cli" --port DEMO dtc --remarks "$ro/error_code.mem" >"$work/out" 2>"$work/err"
rc=$?
echo "dtc with a read-only remark file: exit $rc: $(tail -n 1 "$work/err")"
[ $rc -eq 124 ] && fail "dtc hangs"
grep -q "Примечания не сохранены" "$work/err" || fail "dtc does not say the remarks were not saved"

# --- FIFOs where files should be: refused at once, nothing waits for a writer.
mkfifo "$work/scheme.ipa" "$work/report" "$work/remarks.mem"
run "scheme on a FIFO" "канал" "$cli" scheme "$work/scheme.ipa"
run "report on a FIFO" "канал" "$cli" report "$work/report"
timeout 60 "$cli" --port DEMO dtc --remarks "$work/remarks.mem" >"$work/out" 2>"$work/err"
rc=$?
echo "dtc with a FIFO as remark file: exit $rc: $(tail -n 2 "$work/err" | tr '\n' ' ')"
[ $rc -eq 124 ] && fail "dtc hangs on a FIFO"
[ -p "$work/remarks.mem" ] || fail "the FIFO was replaced"

# --- The raw report file is the program's own: a symlink in its place is not followed.
echo "keep me" >"$work/victim"
ln -s "$work/victim" "$work/rep.zip.raw"
run "stream --report through a symlink" "символическая ссылка" \
    "$cli" --port DEMO stream --frames 5 --report "$work/rep.zip"
[ "$(cat "$work/victim")" = "keep me" ] || fail "the symlink's target was written"

# --- A packing killed halfway leaves libzip's temporary file (rep.zip + "." + six letters, a zip
# archive's start); the next run that records into that archive removes it.
rm -f "$work/rep.zip.raw"
printf 'PK\003\004 cut short by a kill' >"$work/rep.zip.czhrnl"
timeout 60 "$cli" --port DEMO stream --frames 5 --report "$work/rep.zip" >/dev/null 2>"$work/err"
echo "stream --report after a killed packing: exit $?"
[ -e "$work/rep.zip.czhrnl" ] && fail "libzip's temporary file of the killed packing is still there"
[ -s "$work/rep.zip" ] || fail "no archive written"

# --- The window: SIGTERM on a full disk keeps kamet.ini; FIFOs and a device link where settings
# files should be neither hold the start nor get replaced at exit.
window=${2:-}
if [ -n "$window" ]; then
    mkdir -p "$gui"
    mount -t tmpfs -o size=256m tmpfs "$gui" # room for a sanitizer build of the program
    cp "$window" "$gui/kamet200"
    mkdir -p "$gui/system"
    {
        printf '[COM]\r\nPort=DEMO\r\nAutoStart=False\r\n'
        for i in $(seq 1 3000); do printf '; the user'"'"'s notes, line %d\r\n' "$i"; done
    } >"$gui/system/kamet.ini"
    cp "$gui/system/kamet.ini" "$work/kamet.ini"
    # ends NAME: SIGTERM once the window is up; it must end in order within 30 s.
    ends() {
        HOME=$work "$gui/kamet200" >/dev/null 2>"$work/gui.err" &
        pid=$!
        for _ in $(seq 1 60); do [ -d "$gui/users/scheme_at" ] && break; sleep 0.5; done
        sleep 3
        [ -n "${fill:-}" ] && dd if=/dev/zero of="$gui/filler" bs=4k 2>/dev/null
        kill -TERM "$pid"
        local rc=124
        for _ in $(seq 1 60); do
            if ! kill -0 "$pid" 2>/dev/null; then
                wait "$pid"
                rc=$?
                break
            fi
            sleep 0.5
        done
        [ $rc -eq 124 ] && kill -9 "$pid"
        pid=
        echo "$1: exit $rc: $(grep -v '^\s*$' "$work/gui.err" | tail -n 3 | tr '\n' ' ')"
        [ $rc -eq 124 ] && fail "$1: kamet200 does not end on SIGTERM"
    }
    fill=1 ends "kamet200 SIGTERM on a full disk"
    same "kamet.ini" "$work/kamet.ini" "$gui/system/kamet.ini"
    grep -q "Настройки не сохранены" "$work/gui.err" || fail "kamet200 does not say kamet.ini was not saved"
    rm -f "$gui/filler"
    rm -rf "$gui/system" && mkdir "$gui/system"
    for f in kamet.ini grid.mem colors.ini log.ini; do mkfifo "$gui/system/$f"; done
    ln -s /dev/null "$gui/system/dock.mem"
    fill= ends "kamet200 with FIFOs and a device link as settings files"
    for f in kamet.ini grid.mem colors.ini log.ini; do
        [ -p "$gui/system/$f" ] || fail "$f is no longer a FIFO"
    done
    [ -L "$gui/system/dock.mem" ] || fail "the link dock.mem was replaced"
    [ -c /dev/null ] || fail "/dev/null was replaced"

    # Files it could not read are not rewritten at exit with what it knows; the layout, which
    # it does write, keeps the damaged file as dock.mem.bak.
    rm -rf "$gui/system" && mkdir "$gui/system" "$work/keep"
    printf '<?xml version="1.0"?>\r\n<log>\r\n  <a>TRUE</a>\r\n  <b>' >"$gui/system/log.ini"
    head -c 17000000 /dev/zero | tr '\0' 'g' >"$gui/system/grid.mem"
    { printf '12\tremark\r\n'; head -c 5000000 /dev/zero | tr '\0' 'r'; } >"$gui/system/error_code.mem"
    { printf '[System]\r\nTheme=2\r\n'; head -c 5000000 /dev/zero | tr '\0' ';'; } >"$gui/system/colors.ini"
    printf '\001\002garbage\377' >"$gui/system/dock.mem"
    cp "$gui/system/"* "$work/keep/"
    fill= ends "kamet200 with damaged and oversized settings files"
    for f in log.ini grid.mem error_code.mem colors.ini; do
        same "$f" "$work/keep/$f" "$gui/system/$f"
    done
    same "dock.mem.bak" "$work/keep/dock.mem" "$gui/system/dock.mem.bak"
fi

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all reproductions keep the old file and end in bounded time"
