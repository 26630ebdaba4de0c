#!/usr/bin/env bash
# Runs huepilot against tools/vehicle-sim in lockstep, in every scenario,
# with --drive follow and with --drive turn, at huepilot's own pace (one
# frame in 6) and at --every 1, and prints the measures beside their targets. Ends with 1 when one misses. Each run's CSV and plot go to
# OUT (default follow-out/).
#
#   scripts/follow-check.sh [OUT]
#
# HUEPILOT_BUILD_DIR names the build to use (default build/plain); it is
# configured and huepilot and vehicle-sim built in it when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${HUEPILOT_BUILD_DIR:-build/plain}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${1:-follow-out}
mkdir -p "$out"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target huepilot vehicle-sim >/dev/null

failed=0
row() { printf '%-5s %-8s %-7s %-38s %-12s %-9s %s\n' "$@"; }
row every scenario drive measure target value ok
# One run at the pace $every: the scenario, the drive, the seconds, then
# vehicle-sim's options. The default pace's files have no suffix.
every=6
suffix() { [ "$every" = 6 ] || printf '%s' "-every$every"; }
run() {
  local scenario=$1 drive=$2 seconds=$3; shift 3
  local stem="$out/$scenario-$drive$(suffix)"
  "$build/tools/vehicle-sim" --scenario "$scenario" --drive "$drive" --seconds "$seconds" --every "$every" \
    --csv "$stem.csv" --plot "$stem.png" "$@" 2>"$stem.log" >"$stem.summary"
}
# A measure of the last run against a target: name, its summary key, the
# comparison (le, ge, eq, in:LOW:HIGH) and its bound(s).
check() {
  local scenario=$1 drive=$2 name=$3 key=$4 rule=$5
  local value ok
  value=$(tr ' ' '\n' <"$out/$scenario-$drive$(suffix).summary" | sed -n "s/^$key=//p")
  ok=$(awk -v v="$value" -v rule="$rule" 'BEGIN {
    n = split(rule, r, ":"); x = v + 0
    if (v == "nan" || v == "") { print "no"; exit }
    if (r[1] == "le") print (x <= r[2] ? "yes" : "no")
    else if (r[1] == "ge") print (x >= r[2] ? "yes" : "no")
    else if (r[1] == "eq") print (x == r[2] ? "yes" : "no")
    else if (r[1] == "in") print (int(x) >= r[2] && int(x) <= r[3] ? "yes" : "no")
  }')
  row "$every" "$scenario" "$drive" "$name" "${rule//:/ }" "$value" "$ok"
  [ "$ok" = yes ] || failed=1
}
states() {
  grep '^follow: ' "$out/$1-$2$(suffix).log" | sed 's/^follow: //' | paste -sd, -
}

# Every scenario at the pace $every.
scenarios() {
  run offset follow 3
  check offset follow "within 2 deg and 5 % from (s)" settle_s le:2.0
  check offset follow "distance overshoot" overshoot le:0.10
  check offset follow "closest / distance to keep" closest ge:0.90

  for hidden in 1 3 5; do
    run hidden follow 3 --hidden-frames "$hidden" --hold 5
    row "$every" hidden follow "states, $hidden frames hidden" "no seek" \
      "$(states hidden follow)" "$( (grep -qE 'seeking|stopped' "$out/hidden-follow$(suffix).log" && echo no) || echo yes)"
    grep -qE '^follow: (seeking|stopped)' "$out/hidden-follow$(suffix).log" && failed=1
    check hidden follow "stop commands while hidden" stops_while_hidden eq:0
    check hidden follow "within 2 deg and 5 % from (s)" settle_s le:2.0
  done

  # 7 s: long enough to catch the ball up again after the seek, 6 s here.
  run leaving follow 7
  row "$every" leaving follow "states" "seeks" "$(states leaving follow)" \
    "$( (grep -q '^follow: seeking' "$out/leaving-follow$(suffix).log" && echo yes) || echo no)"
  grep -q '^follow: seeking' "$out/leaving-follow$(suffix).log" || failed=1
  check leaving follow "longest out of view (s)" longest_out_of_view_s le:3.0
  check leaving follow "in view at the end" in_view_at_end eq:1
  check leaving follow "caught up (2 deg, 5 %) from (s)" settle_s le:7.0

  run rolling follow 3
  check rolling follow "longest out of view (s)" longest_out_of_view_s eq:0
  check rolling follow "closest / distance to keep" closest ge:0.90
}

# The turning law, on every frame: a check that the simulator and the law
# agree.
turning() {
  every=1
  for scenario in offset hidden leaving rolling; do
    run "$scenario" turn 3
    check "$scenario" turn "image bearing in the dead zone (deg)" final_law_bearing_deg in:170:190
    check "$scenario" turn "moved off its spot (m)" moved_m le:0.0005
  done
  for scenario in offset hidden; do
    check "$scenario" turn "distance / distance to keep" final_distance eq:2.000
  done
}

for every in 6 1; do
  scenarios
done
turning

echo "plots and CSVs in $out/"
exit "$failed"
