#!/bin/sh
# Runs a program on the current X display beside a window manager, so that the window can be
# maximised and restored as on a desktop.
wm=$(command -v openbox || command -v matchbox-window-manager)
if [ -z "$wm" ]; then
  echo "no window manager (openbox or matchbox-window-manager) installed" >&2
  exit 1
fi
"$wm" >/dev/null 2>&1 &
wm_pid=$!
sleep 1
"$@"
status=$?
kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
exit $status
