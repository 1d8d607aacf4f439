#!/usr/bin/env bash
# Builds the benchmarks in build-bench, runs them REPEATS times (default 5) and writes
# bench/RESULTS.md: every figure's median and spread over the repeats, the bound the design
# sets for it, the physical limit of the line, and the machine it ran on; also
# bench/click_to_texts.png, the click-to-texts times of one run's reads.
# Usage: bash bench/run.sh [REPEATS]
# The raw output of every run stays in build-bench/bench-results/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

repeats=${1:-5}
if ! [[ $repeats =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash bench/run.sh [REPEATS]   (REPEATS a whole number from 1, default 5)" >&2
  exit 2
fi

script_start=$(date +%s)
seconds_since() { echo $(($(date +%s) - $1)); }

# ---------------------------------------------------------------------------------------
# What the design and the line allow, worked out here from their parameters.

line_bits_per_s=57600
bits_per_byte=11 # start bit, 8 data bits, parity, stop bit
request_bytes=8
reply_bytes=150
read_ms_per_byte=2 # the read's total time-out: 2 ms a byte asked for, plus 2 ms
read_ms_constant=2
gap_ms=50 # a read ends this long after the last byte that came
poll_ms=1000
idle_aim_percent=0.5

# How much each run measures.
reads=100       # reads through the window
gui_idle_s=10   # each idle state of the window tool
link_idle_s=5   # each idle state of the link alone
read_runs=50    # gasmeter-read runs

silent_read_ms=$((read_ms_per_byte * reply_bytes + read_ms_constant))
click_bound_ms=$((silent_read_ms + poll_ms))
wire_ms=$(awk -v b="$(((request_bytes + reply_bytes) * bits_per_byte))" -v r="$line_bits_per_s" \
  'BEGIN { printf "%.1f", b / r * 1000 }')

# ---------------------------------------------------------------------------------------
echo "== packages"
bash scripts/install-deps.sh --bench

echo "== build: build-bench (RelWithDebInfo)"
build_start=$(date +%s)
# Configured as scripts/build.sh configures; built with two jobs at most, since others
# may be compiling on this machine, and only what the benchmarks run.
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j2 --target link_bench gui_bench
build_s=$(seconds_since "$build_start")

results=$top/build-bench/bench-results
rm -rf "$results"
mkdir -p "$results"

# How busy the machine was with anything but the benchmarks: busy CPU time from
# /proc/stat, less the CPU of the benchmarks and their children (this shell's `times`).
# `times` runs in this shell, not in a command substitution: a subshell would report its
# own, empty, account.
cpu_busy_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9 }' /proc/stat; }
children_cpu_s() {
  times >"$results/times"
  awk 'NR == 2 { s = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); s += p[1] * 60 + p[2] }
    print s }' "$results/times"
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
busy0=$(cpu_busy_ticks)
children_cpu_s >"$results/ours0"
ours0=$(cat "$results/ours0")
bench_start=$(date +%s)

# The window tool runs without a display, as it does in the tests.
export QT_QPA_PLATFORM=offscreen
failures=()
for ((r = 1; r <= repeats; ++r)); do
  echo "== run $r of $repeats: link_bench"
  t0=$(date +%s)
  if timeout 900 build-bench/bench/link_bench --figures "$results/link-$r.tsv" \
    --idle-seconds "$link_idle_s" --read-runs "$read_runs" \
    >"$results/link-$r.txt" 2>"$results/link-$r.err"; then
    echo "   $(seconds_since "$t0") s"
  else
    echo "   link_bench failed (exit $?); see $results/link-$r.err"
    failures+=("run $r: link_bench ended with an error; its figures are left out")
    rm -f "$results/link-$r.tsv"
  fi
  echo "== run $r of $repeats: gui_bench"
  t0=$(date +%s)
  if timeout 900 build-bench/bench/gui_bench --figures "$results/gui-$r.tsv" \
    --csv "$results/click-$r.csv" --reads "$reads" --idle-seconds "$gui_idle_s" \
    >"$results/gui-$r.txt" 2>"$results/gui-$r.err"; then
    echo "   $(seconds_since "$t0") s"
  else
    echo "   gui_bench failed (exit $?); see $results/gui-$r.err"
    failures+=("run $r: gui_bench ended with an error; its figures are left out")
    rm -f "$results/gui-$r.tsv" "$results/click-$r.csv"
  fi
done

bench_s=$(seconds_since "$bench_start")
busy1=$(cpu_busy_ticks)
children_cpu_s >"$results/ours1"
ours1=$(cat "$results/ours1")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
cores=$(nproc)
other_load=$(awk -v b0="$busy0" -v b1="$busy1" -v o0="$ours0" -v o1="$ours1" \
  -v hz="$(getconf CLK_TCK)" -v s="$bench_s" -v n="$cores" '
  BEGIN {
    x = ((b1 - b0) / hz - (o1 - o0)) / (s * n) * 100
    printf "%.1f", x < 0 ? 0 : x
  }')

# ---------------------------------------------------------------------------------------
echo "== plot: bench/click_to_texts.png"
plot_run=""
for ((r = 1; r <= repeats; ++r)); do
  if [[ -s $results/click-$r.csv ]]; then
    plot_run=$r
    break
  fi
done
if [[ -n $plot_run ]]; then
  csv=$results/click-$plot_run.csv
  plotted=$(($(wc -l <"$csv") - 1))
  missed=$(awk -F , 'NR > 1 && $5 == "" { ++n } END { print n + 0 }' "$csv")
  missed_note=""
  if ((missed > 0)); then missed_note=", $missed without texts within 5 s not shown"; fi
  # The bound and the reference lines are named in the key, not on the plot, so that no
  # label hides a point; the y axis leaves room above the bound line and grows when a read
  # took longer, so that no point is ever cut off.
  gnuplot <<EOF
set terminal pngcairo size 1100,1250 font "DejaVu Sans,11"
set output "$top/bench/click_to_texts.png"
set datafile separator ","
set datafile missing ""
set grid
set key outside bottom center vertical
set multiplot layout 2,1 \
  title "Click on the read button to texts in the window: $plotted reads against the simulator on a pty (run $plot_run$missed_note)" \
  font ",12"
set xlabel "read number"
set ylabel "time from the click (ms)"
set xrange [0:$((plotted + 1))]
set yrange [0:$((click_bound_ms + 150))<*]
set key maxrows 5
set bmargin 10
plot "$csv" skip 1 using 1:5 with points pt 7 ps 0.9 lc rgb "#1f4e9c" title "click to texts set", \
     "" skip 1 using 1:4 with points pt 9 ps 0.8 lc rgb "#e07000" title "click to reply read by the link thread", \
     $click_bound_ms with lines lc rgb "#c00000" lw 2 dt 2 title "bound: one read turn + one poll interval = $click_bound_ms ms", \
     $silent_read_ms with lines lc rgb "#606060" lw 1.5 dt 3 title "one silent read turn = $silent_read_ms ms", \
     $wire_ms with lines lc rgb "#008000" lw 1.5 dt 3 title "wire time of request and reply = $wire_ms ms (a pty has none)"
set xlabel "poll timer phase at the click (ms since its last tick; interval $poll_ms ms)"
set ylabel "click to texts set (ms)"
set xrange [0:$poll_ms]
set key maxrows 2
set bmargin 7
plot "$csv" skip 1 using 2:5 with points pt 7 ps 0.9 lc rgb "#1f4e9c" title "one read (the first has no phase: the timer starts with it)", \
     $click_bound_ms with lines lc rgb "#c00000" lw 2 dt 2 title "bound: one read turn + one poll interval = $click_bound_ms ms"
unset multiplot
EOF
else
  echo "   no run wrote its reads; no plot"
fi

# ---------------------------------------------------------------------------------------
echo "== report: bench/RESULTS.md"

cpu_model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
if [[ -z $cpu_model ]]; then
  cpu_model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1)
fi
hypervisor=$(lscpu 2>/dev/null | sed -n 's/^Hypervisor vendor: *//p' | head -n 1)
memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
# shellcheck disable=SC1091
debian="$(. /etc/os-release && echo "$PRETTY_NAME")"
debian+=", $(cat /etc/debian_version 2>/dev/null || echo "?")"
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-bench/CMakeCache.txt)
compiler_version=$("$compiler" --version 2>/dev/null | head -n 1)
qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || echo "?")
source="$(git rev-parse --short HEAD 2>/dev/null || echo "unknown")"
# The report and the plot are being rewritten by this very run; only other changes count.
if git rev-parse HEAD >/dev/null 2>&1 &&
  ! git diff --quiet HEAD -- . ':!bench/RESULTS.md' ':!bench/click_to_texts.png' 2>/dev/null; then
  source+=" with local changes"
fi

# Every figure over the runs that produced it, in the order the benchmarks print them:
# name, median, min, max, runs, unit, what it is.
summary=$results/summary.tsv
cat "$results"/link-*.tsv "$results"/gui-*.tsv 2>/dev/null | awk -F '\t' '
  {
    if (!($1 in n)) { order[++names] = $1; unit[$1] = $3; what[$1] = $4 }
    v[$1, ++n[$1]] = $2 + 0
  }
  END {
    for (i = 1; i <= names; ++i) {
      name = order[i]
      k = n[name]
      for (a = 1; a <= k; ++a) s[a] = v[name, a]
      for (a = 2; a <= k; ++a) {
        x = s[a]
        for (b = a - 1; b >= 1 && s[b] > x; --b) s[b + 1] = s[b]
        s[b + 1] = x
      }
      median = k % 2 ? s[(k + 1) / 2] : (s[k / 2] + s[k / 2 + 1]) / 2
      printf "%s\t%.6g\t%.6g\t%.6g\t%d\t%s\t%s\n", name, median, s[1], s[k], k, unit[name],
        what[name]
    }
  }' >"$summary"

# Numbers as a reader wants them: whole numbers whole, others to about four digits.
awk_fmt='function fmt(v) {
  if (v == int(v)) return sprintf("%d", v)
  if (v >= 100 || v <= -100) return sprintf("%.1f", v)
  if (v >= 1 || v <= -1) return sprintf("%.2f", v)
  return sprintf("%.3f", v)
}'

# One figure as "median unit (min – max)", or "not measured"; with a second argument
# "bare", without its unit, for tables that name it once.
cell() {
  awk -F '\t' -v name="$1" -v bare="${2:-}" "$awk_fmt"'
    $1 == name {
      u = $6 == "count" || bare != "" ? "" : " " $6
      if ($5 > 1) printf "%s%s (%s – %s)", fmt($2), u, fmt($3), fmt($4)
      else printf "%s%s", fmt($2), u
      found = 1
    }
    END { if (!found) printf "not measured" }' "$summary"
}

# The bound the design sets for a figure, and the physical limit of the line.
bound_of() {
  case $1 in
    link.silent_read.*)
      echo "$silent_read_ms ms ($read_ms_per_byte ms a byte × $reply_bytes + $read_ms_constant ms)" ;;
    link.gap_end.*) echo "$gap_ms ms after the last byte" ;;
    link.request_to_reply.*)
      echo "one read turn (≤ $silent_read_ms ms) before the request goes out, then the exchange" ;;
    window.click_to_texts.*)
      echo "≤ $click_bound_ms ms ($silent_read_ms ms read turn + $poll_ms ms poll interval)" ;;
    window.click_to_reply.* | window.click_to_request_written.*)
      echo "one read turn (≤ $silent_read_ms ms) before the request goes out" ;;
    *idle*cpu) echo "aim < $idle_aim_percent %" ;;
    read_tool.spawn_to_output.* | read_tool.main_to_printed.*)
      echo "a reply within 2000 ms, else none" ;;
    link.stop.*) echo "≤ 5 ms, whatever the link is doing" ;;
    link.port_change.*) echo "< 5 ms on the window thread" ;;
    read_tool.output_to_exit.*) echo "≤ 2 × $wire_ms ms (two exchanges' wire time)" ;;
    *) echo "" ;;
  esac
}
limit_of() {
  case $1 in
    link.request_to_reply.* | window.click_to_texts.* | window.click_to_reply.* | \
      read_tool.spawn_to_output.* | read_tool.main_to_printed.* | read_tool.request_to_reply_read.*)
      echo "≥ $wire_ms ms" ;;
    *) echo "" ;;
  esac
}

# Every figure whose name starts with $1.
figure_table() {
  echo "| figure | median | min – max | runs | design bound | physical limit |"
  echo "|---|---:|---:|---:|---|---|"
  local name names
  mapfile -t names < <(cut -f 1 "$summary")
  for name in "${names[@]}"; do
    [[ $name == "$1"* ]] || continue
    awk -F '\t' -v name="$name" -v bound="$(bound_of "$name")" -v limit="$(limit_of "$name")" \
      "$awk_fmt"'
      $1 == name {
        u = $6 == "count" ? "" : " " $6
        printf "| %s<br>`%s` | %s%s | %s – %s | %d | %s | %s |\n", $7, $1, fmt($2), u, fmt($3),
          fmt($4), $5, bound, limit
      }' "$summary"
  done
}

idle_row() {
  echo "| $1 | $(cell "link.idle.$2.cpu" bare) | $(cell "window.idle.$2.link_cpu" bare) |" \
    "$(cell "window.idle.$2.process_cpu" bare) | $(cell "window.idle.$2.process_wakeups" bare) |"
}

total_s=$(seconds_since "$script_start")
busy_note=""
if awk -v x="$other_load" 'BEGIN { exit !(x >= 10) }'; then
  busy_note="**The machine was busy with other work during these runs ($other_load % of all cores'
time, see below); the figures carry that noise, most of all the slowest values and the
CPU shares.**"
fi

{
  cat <<EOF
# Benchmark results

Written by \`bench/run.sh $repeats\` on $(date -u '+%Y-%m-%d %H:%M UTC') ($repeats run(s) of
each benchmark). Each figure is the median over the runs that produced it, with the smallest
and largest value beside it; a figure that is itself a summary of one run's measurements (a
median, a slowest value) is taken from each run and then summarised the same way.
${busy_note:+
$busy_note
}
## Summary

| figure | measured: median (min – max over runs) | design bound | physical limit |
|---|---|---|---|
| silent 150-byte read, median of 21 | $(cell link.silent_read.median) | $silent_read_ms ms | |
| end of a read after the last byte, median of 11 | $(cell link.gap_end.median) | $gap_ms ms | |
| request raised to reply decoded (link), median of 20 | $(cell link.request_to_reply.median) | one read turn (≤ $silent_read_ms ms) + the exchange | ≥ $wire_ms ms |
| request raised to reply decoded (link), slowest of 20 | $(cell link.request_to_reply.max) | one read turn (≤ $silent_read_ms ms) + the exchange | ≥ $wire_ms ms |
| gasmeter-read: spawn to reply printed, median of $read_runs | $(cell read_tool.spawn_to_output.median) | a reply within 2000 ms | ≥ $wire_ms ms |
| gasmeter-read: spawn to reply printed, slowest of $read_runs | $(cell read_tool.spawn_to_output.max) | a reply within 2000 ms | ≥ $wire_ms ms |
| gasmeter-read: spawn to exit, median of $read_runs | $(cell read_tool.spawn_to_exit.median) | | |
| gasmeter-read: reply printed to exit, slowest of $read_runs | $(cell read_tool.output_to_exit.max) | ≤ 2 × $wire_ms ms | |
| StopLink during a silent 150-byte read, slowest of 15 | $(cell link.stop.silent_read.max) | ≤ 5 ms | |
| StopLink during a partial reply, slowest of 15 | $(cell link.stop.partial_reply.max) | ≤ 5 ms | |
| StopLink after a hang-up, slowest of 15 | $(cell link.stop.hung_up.max) | ≤ 5 ms | |
| StopLink idle, slowest of 15 | $(cell link.stop.idle.max) | ≤ 5 ms | |
| port change during a read (window thread blocked), slowest of 20 | $(cell link.port_change.max) | < 5 ms | |
| window: click to texts, median of $reads | $(cell window.click_to_texts.median) | ≤ $click_bound_ms ms | ≥ $wire_ms ms |
| window: click to texts, slowest of $reads | $(cell window.click_to_texts.max) | ≤ $click_bound_ms ms | ≥ $wire_ms ms |
| window: reads without texts within 5 s | $(cell window.click_missed) | 0 | |

Idle cost, in % of one core (aim: below $idle_aim_percent %), and the window process's
wake-ups per second:

| idle state | link thread (link_bench) | link thread in the window tool | whole window process | window process wake-ups |
|---|---|---|---|---|
$(idle_row "before the first read, nothing requested" nothing_requested)
$(idle_row "waiting on a silent line, a request unanswered" silent_line)
$(idle_row "after the meter hung up" hung_up)
$(idle_row "after reads, the meter answering" after_replies)

## The machine

| | |
|---|---|
| CPU | $cpu_model${hypervisor:+ (virtual machine, $hypervisor)} |
| cores | $cores |
| memory | $memory |
| kernel | $(uname -sr) |
| system | $debian |
| compiler | $compiler_version, RelWithDebInfo |
| Qt | $qt (offscreen platform) |
| source | $source |
| load average (1, 5, 15 min) | before the runs $load_before, after them $load_after |
| other work during the runs | $other_load % of all cores' time (busy time in /proc/stat less the benchmarks' own CPU) |
| time taken | $total_s s in all: build $build_s s, $repeats run(s) $bench_s s |

## What the line and the design allow

- **Wire time** of one exchange: the 8-byte request and the 150-byte reply at
  $line_bits_per_s bit/s with $bits_per_byte bits a byte (start, 8 data, parity, stop):
  ($request_bytes + $reply_bytes) × $bits_per_byte / $line_bits_per_s s = **$wire_ms ms**.
  No read on a real line can end sooner after its request.
- **Silent 150-byte read**: $read_ms_per_byte ms a byte + $read_ms_constant ms = **$silent_read_ms ms**;
  this is also the longest turn of the link thread once a reply is expected.
- **End of a read after the last byte**: **$gap_ms ms**.
- **Click to texts**: at most one read turn and one poll interval,
  $silent_read_ms + $poll_ms = **$click_bound_ms ms**.
- **Idle CPU**: the aim is below **$idle_aim_percent %** of one core in every idle state.

The benchmarks run against a pseudo-terminal (the link tests' pty peer, or \`gasmeter-sim\`).
A pty carries bytes without wire time: a reply arrives as soon as the peer writes it. Figures
below the wire time of $wire_ms ms are therefore possible here and would not be on a real
line; on a real line every time that contains an exchange grows by at least that much.
EOF
  if ((${#failures[@]} > 0)); then
    echo
    echo "## Runs that failed"
    echo
    for f in "${failures[@]}"; do echo "- $f"; done
  fi
  cat <<EOF

## The window: click to texts

![Click-to-texts times of one run](click_to_texts.png)

\`click_to_texts.png\` shows run ${plot_run:-none}'s reads through the window. Each click
follows the previous read's texts after a pause spread evenly over the poll interval, so
the clicks fall at every phase of the poll timer; the link's read turns drift against the
timer, so they fall at every phase of a turn too. The upper plot shows each read; the lower
one the same times against how far the poll timer was into its interval at the click: the
texts come at the first tick after the reply, so the time falls as the phase grows, and a
reply that misses a tick waits for the next one.

## The window tool (gui_bench)

The window and the viewer run in the benchmark's process as they do in the tool, against
\`gasmeter-sim\`, $reads reads a run. Idle states: before the first read (nothing
requested); after the reads, the meter having answered; a request left unanswered on a
silent line (a silent simulator on COM2); after the meter hung up (a simulator on COM3 that
hangs up after one reply). Each is measured for $gui_idle_s s after half a second to settle.
Wake-ups are the context switches of the threads counted.

$(figure_table window.)

## The link (link_bench)

Against the link tests' pty peer. The idle states are measured for $link_idle_s s each
after half a second to settle.

$(figure_table link.)

## gasmeter-read end to end (link_bench)

\`gasmeter-read --trace COM5\` against \`gasmeter-sim\`, started afresh for each of
$read_runs runs. The "spawn" times are taken by the benchmark from the fork to the first
byte of the reply on the tool's stdout, or to its exit; the others come from the tool's own
\`--trace\` lines, which count from its main().

$(figure_table read_tool.)

## Raw output

Each run's text, figure files and per-read CSV are in \`build-bench/bench-results/\`
(not kept in the repository).
EOF
} >bench/RESULTS.md

echo "== done in $(seconds_since "$script_start") s: bench/RESULTS.md, bench/click_to_texts.png"
