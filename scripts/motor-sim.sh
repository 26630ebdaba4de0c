# Sourced by the demos: starts tools/motor-sim in the background, its log in
# LOG, and waits for the pseudo-terminal it prints first.
#   start_motor_sim BUILD LOG [MOTOR-SIM OPTIONS...]
# sets sim (its process) and pty (the terminal's path), and installs
# stop_sim as the EXIT trap; exits with a line when it does not start.
start_motor_sim() {
  local build=$1 log=$2
  shift 2
  "$build/tools/motor-sim" "$@" >"$log" &
  sim=$!
  stop_sim() { kill "$sim" 2>/dev/null || true; }
  trap stop_sim EXIT
  for _ in $(seq 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$log")
  if [ -z "$pty" ]; then
    echo "$(basename "$0"): motor-sim did not start" >&2
    exit 1
  fi
}
