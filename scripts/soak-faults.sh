#!/usr/bin/env bash
# The soak of real processes on a bad network, on loopback only: one `vekt relay`, one `vekt backend`
# and N `vekt join` clients (default 30) playing over several rooms for a while (default 30 min), every
# client on a link with fake lag and loss. Clients leave and join all the time: each client slot plays
# one match after another, and a share of its matches it leaves in the middle without a goodbye
# (SIGKILL); its next join may land in a match under way. Beside it, the in-process consistency
# checker (vekt_soak) plays seeded matches one after another on the same link conditions.
#
#   scripts/soak-faults.sh [--clients 30] [--minutes 30 | --seconds S] [--players 4] [--room-size 8]
#       [--lag 100±30] [--loss 5] [--time-scale 4] [--match-time 300] [--leave 20] [--max-joins N]
#       [--build build/release] [--out DIR] [--no-checker]
#
# At the end it prints the figures: reliable-delivery errors (what the clients counted, clients that
# lost the relay, clients the relay dropped, reliable sends the relay could not queue; must be 0), the
# relay's and the backend's memory (resident set from /proc) at the start, after the first minute and
# at the end, matches finished, rooms whose clients disagree on the winner, and the checker's
# divergences. Exit 0 when there was no delivery error, no disagreement and no divergence in the
# checker's goal fields, 1 otherwise, 2 on a usage error. Everything is kept in --out (default a new
# directory under /tmp): each client's output, the relay's and the backend's logs, the checker's.
set -u

clients=30
seconds=1800
players=4
room_size=8
lag="100±30"
loss=5
scale=4
match_time=300
leave=20
max_joins=""
build=build/release
out=""
checker=1

usage() {
  sed -n '2,/^set -u/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}
number() { [[ "$2" =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "soak-faults: $1 takes a number, not \"$2\"" >&2; exit 2; }; }

while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || case "$1" in --no-checker | -h | --help) ;; *) usage ;; esac
  case "$1" in
    --clients) number "$1" "$2"; clients=$2; shift 2 ;;
    --minutes) number "$1" "$2"; seconds=$(awk -v m="$2" 'BEGIN { printf "%d", m * 60 }'); shift 2 ;;
    --seconds) number "$1" "$2"; seconds=${2%.*}; shift 2 ;;
    --players) number "$1" "$2"; players=$2; shift 2 ;;
    --room-size) number "$1" "$2"; room_size=$2; shift 2 ;;
    --lag) lag=$2; shift 2 ;;
    --loss) loss=$2; shift 2 ;;
    --time-scale) number "$1" "$2"; scale=$2; shift 2 ;;
    --match-time) number "$1" "$2"; match_time=$2; shift 2 ;;
    --leave) number "$1" "$2"; leave=$2; shift 2 ;;
    --max-joins) number "$1" "$2"; max_joins=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --no-checker) checker=0; shift ;;
    *) usage ;;
  esac
done
[ "$clients" -ge 1 ] && [ "$clients" -le 200 ] || { echo "soak-faults: --clients from 1 to 200" >&2; exit 2; }
[ "$seconds" -ge 10 ] || { echo "soak-faults: at least 10 seconds" >&2; exit 2; }
# Bounded in count too: every slot plays at most one match a match's length, and a few more.
[ -n "$max_joins" ] || max_joins=$((clients * (seconds * ${scale%.*} / match_time + 3)))

vekt=$build/vekt
soak=$build/tests/consistency/vekt_soak
[ -x "$vekt" ] || { echo "soak-faults: no program at $vekt (make build-release, or --build DIR)" >&2; exit 2; }
[ "$checker" -eq 0 ] || [ -x "$soak" ] || { echo "soak-faults: no checker at $soak (--no-checker runs without)" >&2; exit 2; }
[ -n "$out" ] || out=$(mktemp -d /tmp/vekt-soak-faults.XXXXXX)
mkdir -p "$out/clients" "$out/data" || exit 2
: > "$out/joins"

now() { printf '%s' "${EPOCHREALTIME%.*}"; }
# The resident set of a process in kB, from /proc (0 once it is gone).
rss() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
peak() { awk '/^VmHWM:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# Every process this script starts, by id: the servers, the slots, the checker loop; each slot keeps
# the id of its client under way in $out/slot.N.pid.
pids=()
slots=()
stop_slot() {
  local p=$1 i=$2 c
  kill -KILL "$p" 2>/dev/null
  c=$(cat "$out/slot.$i.pid" 2>/dev/null) && [ -n "$c" ] && kill -KILL "$c" 2>/dev/null
}
cleanup() {
  local i=0
  for p in "${slots[@]}"; do i=$((i + 1)); stop_slot "$p" "$i"; done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "${checker_pid:-}" ] && kill -KILL "$checker_pid" 2>/dev/null
  c=$(cat "$out/checker.pid" 2>/dev/null) && [ -n "$c" ] && kill -KILL "$c" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'echo "soak-faults: interrupted" >&2; exit 1' INT TERM

# Waits until `file` holds a line matching `pattern` (at most `limit` seconds); prints the match.
wait_line() {
  local file=$1 pattern=$2 limit=$3 start
  start=$(now)
  while [ $(($(now) - start)) -lt "$limit" ]; do
    if grep -Eo "$pattern" "$file" 2>/dev/null | head -1 | grep .; then return 0; fi
    sleep 0.2
  done
  return 1
}

"$vekt" relay --listen 127.0.0.1:0 --time-scale "$scale" > "$out/relay.log" 2>&1 &
relay_pid=$!
pids+=("$relay_pid")
# Every client signs in from 127.0.0.1: the login limit per address would refuse most of them.
"$vekt" backend --listen 127.0.0.1:0 --data "$out/backend" --logins-per-minute 0 > "$out/backend.log" 2>&1 &
backend_pid=$!
pids+=("$backend_pid")
relay=$(wait_line "$out/relay.log" 'Relay listening on 127\.0\.0\.1:[0-9]+' 20 | awk '{ print $NF }') ||
  { echo "soak-faults: the relay did not start (see $out/relay.log)" >&2; exit 1; }
backend=$(wait_line "$out/backend.log" 'listening on http://127\.0\.0\.1:[0-9]+' 20 | awk '{ print $NF }') ||
  { echo "soak-faults: the backend did not start (see $out/backend.log)" >&2; exit 1; }
relay_rss_start=$(rss "$relay_pid")
backend_rss_start=$(rss "$backend_pid")
started=$(now)
deadline=$((started + seconds))
# A match in wall seconds, the room's wait included, and the slack for the last ones to end.
match_wall=$(awk -v t="$match_time" -v s="$scale" 'BEGIN { printf "%d", (t + 120) / s + 1 }')
echo "soak-faults: $clients clients, $players a room (rooms of $room_size places), ${seconds} s, lag $lag ms," \
  "loss $loss %, time x$scale, matches of $match_time s, $leave % left mid-match; relay $relay, backend $backend;" \
  "output in $out"

# One client slot: matches one after another until the deadline (or the slots' share of --max-joins).
slot() {
  local i=$1 name g=0 pid rc log seed left
  name=$(printf 'Soak%02d' "$i")
  RANDOM=$((i * 7919 + 17))
  while [ "$(now)" -lt "$deadline" ] && [ $g -lt $(((max_joins + clients - 1) / clients)) ]; do
    g=$((g + 1))
    seed=$((i * 1000 + g))
    log="$out/clients/$name.$g.log"
    "$vekt" join --relay "$relay" --backend "$backend" --name "$name" --seed "$seed" \
      --time-scale "$scale" --players "$players" --room-size "$room_size" --wait 60 \
      --match-time "$match_time" --time-limit $((match_time + 400)) --fake-lag "$lag" --fake-loss "$loss" \
      --data "$out/data/$name" --progress-every 30 --no-replay --log-level warning > "$log" 2>&1 &
    pid=$!
    echo "$pid" > "$out/slot.$i.pid"
    left=""
    if [ $((RANDOM % 100)) -lt "${leave%.*}" ]; then
      # Leaves somewhere in the match, without a goodbye.
      local stay=$((5 + RANDOM % match_wall)) t=0
      while [ $t -lt $stay ] && kill -0 "$pid" 2>/dev/null; do sleep 1; t=$((t + 1)); done
      if kill -KILL "$pid" 2>/dev/null; then left=killed; fi
    fi
    wait "$pid"
    rc=$?
    echo "$name $g $rc ${left:-played}" >> "$out/joins"
    sleep $((1 + RANDOM % 3))
  done
}

for i in $(seq 1 "$clients"); do
  slot "$i" 2>/dev/null &
  slots+=("$!")
  # Clients a moment apart: two quick matches in the same instant would make two rooms.
  sleep 0.3
done

# The in-process checker, one seeded match after another on the same link, until the deadline.
checker_pid=""
if [ "$checker" -eq 1 ]; then
  (
    s=1
    while [ "$(now)" -lt "$deadline" ]; do
      "$soak" --matches 1 --first-seed "$s" --lag "$lag" --loss "$loss" --jobs 1 >> "$out/checker.log" 2>&1 &
      echo "$!" > "$out/checker.pid"
      wait "$!"
      s=$((s + 1))
    done
  ) &
  checker_pid=$!
fi

sleep_until() { while [ "$(now)" -lt "$1" ]; do sleep 1; done; }
sleep_until $((started + (seconds < 60 ? seconds / 2 : 60)))
relay_rss_warm=$(rss "$relay_pid")
backend_rss_warm=$(rss "$backend_pid")
sleep_until "$deadline"
echo "soak-faults: time is up; waiting for the matches under way (at most $((match_wall + 60)) s)"
last=$(($(now) + match_wall + 60))
for p in "${slots[@]}" $checker_pid; do
  while kill -0 "$p" 2>/dev/null && [ "$(now)" -lt "$last" ]; do sleep 1; done
done
unfinished_slots=0
i=0
for p in "${slots[@]}"; do
  i=$((i + 1))
  if kill -0 "$p" 2>/dev/null; then unfinished_slots=$((unfinished_slots + 1)); stop_slot "$p" "$i"; fi
done
stop_checker() {
  [ -n "$checker_pid" ] || return 0
  kill -KILL "$checker_pid" 2>/dev/null
  local c
  c=$(cat "$out/checker.pid" 2>/dev/null) && [ -n "$c" ] && kill -KILL "$c" 2>/dev/null
  return 0
}
stop_checker
relay_rss_end=$(rss "$relay_pid")
backend_rss_end=$(rss "$backend_pid")
relay_peak=$(peak "$relay_pid")
backend_peak=$(peak "$backend_pid")
kill -TERM "$relay_pid" "$backend_pid" 2>/dev/null
wait "$relay_pid" 2>/dev/null
wait "$backend_pid" 2>/dev/null
elapsed=$(($(now) - started))

# --- figures ---------------------------------------------------------------------------------------
joins=$(grep -c '' "$out/joins")
played=$(awk '$4 == "played"' "$out/joins" | grep -c '')
finished=$(awk '$4 == "played" && $3 == 0' "$out/joins" | grep -c '')
killed=$(awk '$4 == "killed"' "$out/joins" | grep -c '')
failed=$(awk '$4 == "played" && $3 != 0' "$out/joins" | grep -c '')
counted=$(cat "$out"/clients/*.log 2>/dev/null | awk -F': ' '/^reliable-delivery errors: / { n += $2 + 0 } END { print n + 0 }')
lost=$(grep -l 'lost the relay' "$out"/clients/*.log 2>/dev/null | grep -c '')
relay_drops=$(grep -E 'warning relay: .* dropped: ' "$out/relay.log" | grep -c '')
relay_unsent=$(awk -F'reliable sends refused: ' '/reliable sends refused: / { n += $2 + 0 } END { print n + 0 }' "$out/relay.log")
delivery=$((counted + lost + relay_drops + relay_unsent))

# Rooms: the relay's log tells which room each client's g-th join went to ("created room" starts a new
# room of that name). Each finished client names the winner on its banner; a room whose finished
# clients name different winners is a divergence.
for f in "$out"/clients/*.log; do
  base=${f##*/}
  w=$(grep -Eo '^.* WON THIS ROUND!' "$f" | head -1 | sed 's/ WON THIS ROUND!$//')
  [ -n "$w" ] && printf '%s\t%s\n' "${base%.log}" "$w"
done > "$out/winners"
awk -F'\t' '
  FNR == NR { winner[$1] = $2; next }
  match($0, /Client [0-9]+ \("[^"]*"\) (created|joined) room "[^"]*"/) {
    line = substr($0, RSTART, RLENGTH)
    nick = line; sub(/^Client [0-9]+ \("/, "", nick); sub(/"\).*$/, "", nick)
    room = line; sub(/^.* room "/, "", room); sub(/"$/, "", room)
    if (line ~ / created room /) instance[room]++
    key = room "#" instance[room]
    g = ++joins[nick]
    if ((nick "." g) in winner) {
      w = winner[nick "." g]
      if (!(key in first)) { first[key] = w; rooms++ }
      else if (first[key] != w && !(key in bad)) { bad[key] = 1; diverged++; print "  room " key ": \"" first[key] "\" and \"" w "\"" > "/dev/stderr" }
    }
  }
  END { printf "%d %d\n", rooms + 0, diverged + 0 }
' "$out/winners" "$out/relay.log" > "$out/rooms" 2> "$out/room-divergences"
read -r rooms_finished rooms_diverged < "$out/rooms"

checker_matches=0 checker_goal=0 checker_all=0 checker_unfinished=0
if [ "$checker" -eq 1 ]; then
  read -r checker_matches checker_all checker_goal checker_unfinished < <(awk '
    /^seed [0-9]+: / { m++; if ($3 != "finished,") u++
                       if (match($0, /[0-9]+ divergences \([0-9]+ in the goal\)/)) {
                         split(substr($0, RSTART, RLENGTH), a, /[ (]+/); all += a[1]; goal += a[3] } }
    END { printf "%d %d %d %d\n", m, all, goal, u }' "$out/checker.log" 2>/dev/null || echo "0 0 0 0")
fi

mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
echo
echo "== soak-faults: $clients clients, ${elapsed} s wall (${seconds} s asked), lag $lag ms, loss $loss %, time x$scale"
echo "reliable-delivery errors: $delivery (counted by clients $counted, clients that lost the relay $lost," \
  "clients dropped by the relay $relay_drops, reliable sends the relay could not queue $relay_unsent)"
echo "relay memory:   start $(mb "$relay_rss_start"), after warm-up $(mb "$relay_rss_warm"), end $(mb "$relay_rss_end"), peak $(mb "$relay_peak")"
echo "backend memory: start $(mb "$backend_rss_start"), after warm-up $(mb "$backend_rss_warm"), end $(mb "$backend_rss_end"), peak $(mb "$backend_peak")"
echo "joins: $joins ($played played to the end or failed, $killed left mid-match); matches finished by a client: $finished; failed: $failed; slots still busy at the end: $unfinished_slots"
echo "rooms finished: $rooms_finished; rooms whose clients disagree on the winner: $rooms_diverged"
[ -s "$out/room-divergences" ] && cat "$out/room-divergences"
if [ "$checker" -eq 1 ]; then
  echo "checker: $checker_matches matches, $checker_goal divergences in the goal fields, $checker_all in all, $checker_unfinished not finished"
fi
if [ "$failed" -gt 0 ]; then
  echo "failed clients:"
  awk '$4 == "played" && $3 != 0 { printf "  %s.%s exit %s\n", $1, $2, $3 }' "$out/joins" | head -20
fi
echo "output: $out"
[ "$delivery" -eq 0 ] && [ "$rooms_diverged" -eq 0 ] && [ "$checker_goal" -eq 0 ]
