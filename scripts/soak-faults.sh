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
# at the end, matches finished, rounds whose clients disagree on the winner (each with the winners named
# and by whom, a late joiner and a client whose round ended while it was still aboard the airplane
# marked), and the checker's divergences. Exit 0 when there was no delivery error, no disagreement and
# no divergence in the checker's goal fields, 1 otherwise, 2 on a usage error. Everything is kept in
# --out (default a new directory under /tmp): each client's output, the relay's and the backend's logs,
# the checker's.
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

# Rooms: each client names on its first lines the room it went to, and the relay's log tells which room
# of that name it was ("created room" starts a new one): the k-th time a name went to a room of some
# name there is the k-th of its clients that names that room (a client that never reached a room, one
# killed before it got there, shifts nothing). Each finished client names the winner on its banner; a
# round whose finished clients name different winners is a divergence (a banner that names nobody, when
# nobody was left alive, is a winner of its own). With each winner the clients
# that named it, marked "late" when the match was under way when they came (more players in the room
# than it waits for, or its clock more than 20 s on) and "in the airplane" when the round ended before
# they left it.
for f in "$out"/clients/*.log; do
  base=${f##*/}
  base=${base%.log}
  awk -v nick="${base%.*}" -v g="${base##*.}" -v players="$players" -v length_s="$match_time" '
    room == "" && match($0, /^(waiting )?in room "[^"]*"/) { room = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", room); sub(/"$/, "", room) }
    /^waiting in room "/ { waited = 1 }
    /^in room "/ && !waited && match($0, /, [0-9]+ players/) { late = substr($0, RSTART + 2, RLENGTH - 10) + 0 > players }
    /^\[t +[0-9]+ s\] / { phase = $NF == "reconnecting…" ? $(NF - 2) : $NF }
    # The first progress line: how long the match had been going when this client came.
    !clocked && match($0, /^\[t +[0-9]+ s\]/) && match($0, /\| clock [0-9]+:[0-9]+ \|/) {
      clocked = 1
      t = $0; sub(/^\[t +/, "", t); t += 0
      c = substr($0, RSTART + 8, RLENGTH - 10); split(c, mmss, ":")
      if (length_s - (mmss[1] * 60 + mmss[2]) - t > 20) late = 1
    }
    !won && / WON THIS ROUND!$/ { won = 1; winner = $0; sub(/ ?WON THIS ROUND!$/, "", winner); if (winner == "") winner = "(nobody)" }
    END {
      if (!won || room == "") exit
      tags = (late ? " late" : "") (phase == "airplane" || phase == "waiting" ? " in-the-airplane" : "")
      printf "%s\t%d\t%s\t%s\t%s\n", nick, g, room, winner, tags
    }' "$f"
done | sort -t "$(printf '\t')" -k1,1 -k2,2n > "$out/winners"
awk -F'\t' '
  FNR == NR { k = ++named[$1 SUBSEP $3]; client[$1 SUBSEP $3 SUBSEP k] = $1 "." $2 $5; winner[$1 SUBSEP $3 SUBSEP k] = $4; next }
  match($0, /Client [0-9]+ \("[^"]*"\) (created|joined) room "[^"]*"/) {
    line = substr($0, RSTART, RLENGTH)
    peer = line; sub(/^Client /, "", peer); sub(/ .*$/, "", peer)
    nick = line; sub(/^Client [0-9]+ \("/, "", nick); sub(/"\).*$/, "", nick)
    room = line; sub(/^.* room "/, "", room); sub(/"$/, "", room)
    if (line ~ / created room /) instance[room]++
    id = nick SUBSEP room SUBSEP (++went[nick SUBSEP room])
    if (!(id in winner)) next
    key = room "#" instance[room]
    if (!(key in rooms)) { rooms[key] = ++nrooms; order[nrooms] = key }
    n = ++stays[key]
    who[key, n] = client[id]; won[key, n] = winner[id]; from[key, n] = $1; until[key, n] = "~"
    stay[peer] = key SUBSEP n
    next
  }
  match($0, /Client [0-9]+ \("[^"]*"\) left room /) {
    peer = substr($0, RSTART + 7); sub(/ .*$/, "", peer)
    if (peer in stay) { until[stay[peer]] = $1; delete stay[peer] }
  }
  # One room may hold one round after another (a client that stays keeps it open for the next ones): the
  # finished clients of one round are those whose stays in the room overlap, one after another.
  END {
    for (r = 1; r <= nrooms; r++) {
      key = order[r]
      n = stays[key]
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && from[key, j] < from[key, j - 1]; j--) {
          t = who[key, j]; who[key, j] = who[key, j - 1]; who[key, j - 1] = t
          t = won[key, j]; won[key, j] = won[key, j - 1]; won[key, j - 1] = t
          t = from[key, j]; from[key, j] = from[key, j - 1]; from[key, j - 1] = t
          t = until[key, j]; until[key, j] = until[key, j - 1]; until[key, j - 1] = t
        }
      round = 0; end = ""
      for (i = 1; i <= n; i++) {
        if (i == 1 || from[key, i] > end) {
          if (i > 1) Report()
          round++; end = ""; split("", names); nwins = 0; wins = ""
        }
        if (until[key, i] > end) end = until[key, i]
        w = won[key, i]
        if (!(w in names)) { wins = wins SUBSEP w; nwins++ }
        names[w] = names[w] (names[w] == "" ? "" : ", ") who[key, i]
      }
      Report()
    }
    printf "%d %d %d\n", rounds + 0, diverged + 0, nrooms + 0
  }
  function Report(   k, m, ws, text) {
    rounds++
    if (nwins < 2) return
    diverged++
    m = split(substr(wins, 2), ws, SUBSEP)
    text = ""
    for (k = 1; k <= m; k++) text = text (k > 1 ? "; " : "") "\"" ws[k] "\" (" names[ws[k]] ")"
    print "  room " key (round > 1 || from[key, n] > end ? ", round " round : "") ": " text > "/dev/stderr"
  }
' "$out/winners" "$out/relay.log" > "$out/rooms" 2> "$out/room-divergences"
read -r rounds_finished rounds_diverged rooms_finished < "$out/rooms"
aboard=$(awk -F'\t' '$5 ~ /in-the-airplane/' "$out/winners" | grep -c '')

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
echo "rounds finished: $rounds_finished (in $rooms_finished rooms); rounds whose clients disagree on the winner:" \
  "$rounds_diverged; clients whose round ended before they left the airplane: $aboard"
[ -s "$out/room-divergences" ] && cat "$out/room-divergences"
if [ "$checker" -eq 1 ]; then
  echo "checker: $checker_matches matches, $checker_goal divergences in the goal fields, $checker_all in all, $checker_unfinished not finished"
fi
if [ "$failed" -gt 0 ]; then
  echo "failed clients:"
  awk '$4 == "played" && $3 != 0 { printf "  %s.%s exit %s\n", $1, $2, $3 }' "$out/joins" | head -20
fi
echo "output: $out"
[ "$delivery" -eq 0 ] && [ "$rounds_diverged" -eq 0 ] && [ "$checker_goal" -eq 0 ]
