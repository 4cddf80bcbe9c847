#!/bin/sh
# Starts the program under a virtual X server, waits for its main window "Korbex", then asks it
# to end as a session logout (SIGTERM) or Ctrl+C (SIGINT) would, and checks that it ended cleanly
# and saved its settings.
# Exits 77 (skipped) when the virtual X server or the window lister is not installed.
set -eu
prog=$1
for tool in xvfb-run xwininfo xauth; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM
for sig in TERM INT; do
export XDG_CONFIG_HOME="$work/config-$sig"
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    "$1" &
    pid=$!
    i=0
    found=0
    while [ $i -lt 300 ]; do
        if xwininfo -root -tree 2>/dev/null | grep -q "\"Korbex\""; then
            found=1
            break
        fi
        kill -0 $pid 2>/dev/null || { echo "the program ended by itself"; exit 3; }
        sleep 0.1
        i=$((i + 1))
    done
    if [ $found != 1 ]; then
        echo "no window named Korbex appeared"
        kill -KILL $pid
        exit 4
    fi
    echo "window Korbex is shown"
    kill -$2 $pid
    wait $pid
' smoke "$prog" "$sig"
test -f "$XDG_CONFIG_HOME/KALO/Korbex.conf" || { echo "SIG$sig: settings were not saved"; exit 5; }
echo "SIG$sig: ended cleanly, settings saved"
done
