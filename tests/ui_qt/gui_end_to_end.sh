#!/usr/bin/env bash
# A real window on a virtual X server: `tallowmark run --ui gui` shows an OK
# box and then the confirmation of a 2,000-character text; the test finds
# each by its caption and presses Return on both: the first is answered OK,
# the second No, since Return does not sign a text not read to its end.
# Exit 77 (skipped) where Xvfb or xdotool is missing.
set -uo pipefail
tallowmark=${1:?usage: gui_end_to_end.sh TALLOWMARK}
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
xvfb_pid=
run_pid=
cleanup() {
  [[ -n $run_pid ]] && kill "$run_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=
for n in $(seq 91 140); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
done
[[ -n $display ]] || { echo "no free display number"; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done
[[ -e /tmp/.X11-unix/X$display ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

long_text=$(printf '我同意支付 1,280.00 元。%.0s' $(seq 125))
cat >"$work/script" <<SCRIPT
["SetDelimiter",","]
["SetSignerDN","C=CN,O=Org,OU=Unit,L=City,ST=State,CN=Alice"]
["EnableConfirm"]
["SetSignText","$long_text"]
["ConfirmSignText"]
SCRIPT
mkdir -p "$work/home"
TALLOWMARK_HOME="$work/home" "$tallowmark" run --ui gui --ui-log "$work/ui.log" "$work/script" \
  >"$work/out" 2>"$work/err" &
run_pid=$!

# press CAPTION KEY: wait for the window with that caption, focus it, press.
press() {
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -1)
  if [[ -z $window ]]; then
    echo "no window captioned $1"
    cat "$work/err"
    exit 1
  fi
  # Once: a second press could answer the next window.
  # The window closes on the key press, so sending the release fails; the
  # transcript tells whether the press arrived.
  # The key goes through the X server's input (XTEST) to the focused window,
  # as a typed key would.
  xdotool windowfocus --sync "$window" 2>>"$work/xdotool.log" || true
  sleep 0.3
  xdotool key "$2" 2>>"$work/xdotool.log" || true
}
press "DN设置失败" Return
# The first box must be gone before the second is looked for.
press "确认签名" Return

for _ in $(seq 200); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$run_pid" 2>/dev/null; then
  echo "tallowmark run did not finish"
  exit 1
fi
wait "$run_pid"
run_pid=

expected_box='{"kind":"box","caption":"DN设置失败","text":"部分DN最多为5个","style":0,"answer":"ok"}'
if ! grep -qxF "$expected_box" "$work/ui.log"; then
  echo "the OK box is not in the transcript as answered:"; cat "$work/ui.log"; exit 1
fi
if ! grep -q '"caption":"确认签名".*"style":36,"answer":"no"}$' "$work/ui.log"; then
  echo "the Yes/No box is not in the transcript as answered with No:"; cat "$work/ui.log"; exit 1
fi
if [[ $(wc -l <"$work/ui.log") -ne 2 ]]; then
  echo "unexpected transcript:"; cat "$work/ui.log"; exit 1
fi
echo "ok: $(wc -l <"$work/ui.log") windows answered by key"
