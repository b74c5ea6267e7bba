#!/usr/bin/env bash
# Two builds to the same installer and checksum header at the same time,
# free-running, ROUNDS times: the builds take turns at their commit, so
# every round must end with both exiting 0 and one build's whole pair in
# the folder (the installer verifies against the header and the files of
# one of the two), and nothing else there.
#   build_races.sh TOVIPACK STUB WORKDIR [ROUNDS]    (ROUNDS: 200)
# Prints the counts; exits 1 when a round broke the promise.
set -u
tovipack=$1 stub=$2 work=$3 rounds=${4:-200}
rm -rf "$work" && mkdir -p "$work/out"
for side in a b; do
  mkdir -p "$work/$side"
  for f in tovi32.exe tovilink32.exe tovi.hlp ircintro.hlp readme.txt versions.txt tovi.ini aliases.ini popups.ini \
           servers.ini urls.ini; do
    head -c $((20000 + RANDOM)) /dev/urandom >"$work/$side/$f"
  done
  printf 'side %s\r\n' "$side" >"$work/$side/readme.txt"
done
whole=0 both_ok=0 broken=0
for round in $(seq 1 "$rounds"); do
  for side in a b; do
    "$tovipack" build "$work/$side" -o "$work/out/setup32.exe" --checksum-header "$work/out/setup32.h" \
      --stub "$stub" >"$work/$side.log" 2>&1 &
    eval "pid_$side=$!"
  done
  wait "$pid_a"; code_a=$?
  wait "$pid_b"; code_b=$?
  pair=none
  for side in a b; do
    if "$tovipack" verify "$work/out/setup32.exe" "$work/$side" --checksum-header "$work/out/setup32.h" \
         >/dev/null 2>&1; then
      pair=$side
    fi
  done
  left=$(ls -A "$work/out" | tr '\n' ' ')
  [ "$code_a" -eq 0 ] && [ "$code_b" -eq 0 ] && both_ok=$((both_ok + 1))
  [ "$pair" != none ] && [ "$left" = "setup32.exe setup32.h " ] && whole=$((whole + 1))
  if [ "$code_a" -ne 0 ] || [ "$code_b" -ne 0 ] || [ "$pair" = none ] || [ "$left" != "setup32.exe setup32.h " ]; then
    broken=$((broken + 1))
    printf 'round %d: exits %d and %d, pair %s, left: %s\n' "$round" "$code_a" "$code_b" "$pair" "$left"
    sed 's/^/  a| /' "$work/a.log" | grep -F 'tovipack:' | head -n 2
    sed 's/^/  b| /' "$work/b.log" | grep -F 'tovipack:' | head -n 2
  fi
done
printf 'build races: %d rounds, both builds exited 0 in %d, one build'"'"'s whole pair and nothing else left in %d, %d broken\n' \
  "$rounds" "$both_ok" "$whole" "$broken"
[ "$broken" -eq 0 ]
