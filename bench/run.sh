#!/usr/bin/env bash
# Builds the Release benchmarks in a tree of their own and runs every benchmark of bench/README.md
# that needs no browser, each side by side with its reference as the benchmark itself does; ends
# with one table (figure, goal, result, PASS/FAIL) and exits 1 when a goal is missed.
#
# Timings need a quiet machine: run it before a change to the monitor, the capture helper, the
# transfers or the encoder lands, with nothing else running. The capture, the download and the
# whole-program figures need root (packet capture, network namespaces); without it they are
# listed as SKIP.
#
#   bench/run.sh [--no-build] [--only NAME[,NAME...]]
#
# NAME: analyser, capture, convert, download, segments, stream, e2e, memory.
# Environment: VIDMORA_BENCH_BUILD (build tree, default build-rel), JOBS (default 2),
# CAPTURE_RUNS (runs per capture rate, default 5), CONVERT_ROUNDS (default 9).
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VIDMORA_BENCH_BUILD:-$ROOT/build-rel}
JOBS=${JOBS:-2}
CAPTURE_RUNS=${CAPTURE_RUNS:-5}
CONVERT_ROUNDS=${CONVERT_ROUNDS:-9}
BIN=$BUILD/bin
BUILD_FIRST=1
ONLY=""

while [ $# -gt 0 ]; do
    case "$1" in
    --no-build) BUILD_FIRST=0 ;;
    --only)
        shift
        ONLY=",${1:-},"
        ;;
    -h | --help)
        sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "unknown argument: $1" >&2
        exit 2
        ;;
    esac
    shift
done

wanted() { [ -z "$ONLY" ] || [[ "$ONLY" == *",$1,"* ]]; }
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }
is_root() { [ "$(id -u)" = 0 ]; }

STAMP=$(date +%Y%m%d-%H%M%S)
LOGS=$BUILD/bench-logs/$STAMP
mkdir -p "$LOGS"
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)

if [ "$BUILD_FIRST" = 1 ]; then
    echo "== building the Release benchmarks in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
        >"$LOGS/configure.log" 2>&1 || {
        tail -20 "$LOGS/configure.log"
        exit 2
    }
    cmake --build "$BUILD" -j"$JOBS" --target vidmora vidmora-capture vm_core_hook \
        vm_encoder_adapter vm_rtmp_adapter vm_skin vm_setting_ini vm-httpd bench_analyser \
        bench_capture bench_convert bench_download bench_segments bench_stream \
        >"$LOGS/build.log" 2>&1 || {
        tail -30 "$LOGS/build.log"
        exit 2
    }
fi

# The rows of the final table: figure, goal, result, verdict, separated by tabs.
ROWS=()
FAILED=0
row() {
    ROWS+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4")
    [ "$4" = FAIL ] && FAILED=1
    printf '   %s: %s (goal %s) %s\n' "$1" "$3" "$2" "$4"
}
# verdict VALUE OP LIMIT: PASS when VALUE OP LIMIT holds (OP is >= or <=), FAIL otherwise or
# when VALUE is not a number.
verdict() {
    awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
        if (v !~ /^[0-9.]+$/) { print "FAIL"; exit }
        ok = (op == ">=") ? (v + 0 >= l + 0) : (v + 0 <= l + 0)
        print ok ? "PASS" : "FAIL" }'
}
# run LOGNAME COMMAND...: runs a benchmark with its output shown and kept.
run() {
    local log=$LOGS/$1.log
    shift
    echo "-- $*" | tee -a "$log"
    "$@" 2>&1 | tee -a "$log"
    return "${PIPESTATUS[0]}"
}

cd "$ROOT" || exit 2

if wanted analyser; then
    echo "== packet analyser"
    run analyser "$BIN/bench_analyser" --benchmark_repetitions=5 \
        --benchmark_display_aggregates_only=true --benchmark_out="$LOGS/analyser.json" \
        --benchmark_out_format=json
    rate=$(python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = [r for r in runs if r.get("aggregate_name") == "median"]
print("%.0f" % (median[0]["texts_per_s"] / 1000))' "$LOGS/analyser.json" 2>/dev/null || echo none)
    row "Analyser throughput, median of 5 (bench_analyser)" "≥ 300 k texts/s" "$rate k texts/s" \
        "$(verdict "$rate" '>=' 300)"
fi

if wanted capture; then
    echo "== capture helper"
    if ! is_root; then
        row "Capture at 20 000 and 50 000 segments/s" "0 lost" "needs root" SKIP
    else
        for rate in 20000 50000; do
            lost_all=()
            verdict_all=PASS
            slowest=$rate
            for _ in $(seq 1 "$CAPTURE_RUNS"); do
                run "capture-$rate" nice -n -10 tests/netns.sh "$BIN/bench_capture" "$rate" 10
                status=$?
                line=$(grep 'texts delivered:' "$LOGS/capture-$rate.log" | tail -1)
                lost=$(sed -n 's/.*(\([0-9]*\) lost).*/\1/p' <<<"$line")
                order=$(sed -n 's/.*out of order: \([0-9]*\).*/\1/p' <<<"$line")
                # A run whose sender fell behind did not test the rate asked for.
                reached=$(grep '^sent:' "$LOGS/capture-$rate.log" | tail -1 |
                    sed -n 's/.*(\([0-9]*\)\/s).*/\1/p')
                lost_all+=("${lost:-?}")
                if [ "$status" != 0 ] || [ "${lost:-1}" != 0 ] || [ "${order:-1}" != 0 ] ||
                    [ "${reached:-0}" -lt $((rate * 9 / 10)) ]; then
                    verdict_all=FAIL
                fi
                [ "${reached:-0}" -lt "$slowest" ] && slowest=${reached:-0}
            done
            dropped=$(grep -o '[0-9]* dropped' "$LOGS/capture-$rate.log" | awk '{s += $1} END {print s + 0}')
            away=$(grep -o 'unread for [0-9.]* ms' "$LOGS/capture-$rate.log" |
                awk '$3 + 0 > m {m = $3 + 0} END {print m + 0}')
            row "Capture at $rate segments/s for 10 s, $CAPTURE_RUNS runs" \
                "0 lost, in order, sender ≥ 90 % of the rate" \
                "lost $(
                    IFS=,
                    echo "${lost_all[*]}"
                ); pcap dropped $dropped frames in all; ring unread $away ms at most; slowest sender $slowest/s" \
                "$verdict_all"
        done
        run capture-flood nice -n -10 tests/netns.sh "$BIN/bench_capture" 20000 10 \
            --syn-flood 50000
        status=$?
        lost=$(sed -n 's/.*(\([0-9]*\) lost).*/\1/p' "$LOGS/capture-flood.log" | tail -1)
        v=PASS
        [ "$status" = 0 ] && [ "${lost:-1}" = 0 ] || v=FAIL
        row "Capture at 20 000 segments/s beside a SYN flood of 50 000" "0 lost" "lost ${lost:-?}" "$v"
        run capture-short tests/netns.sh "$BIN/bench_capture" --short 1000
        short=$(sed -n 's/.*short fetches: *\([0-9]*\) delivered of \([0-9]*\).*/\1 \/ \2/p' \
            "$LOGS/capture-short.log" | tail -1)
        row "Short fetches delivered (bench_capture --short 1000)" "none set" "${short:-none}" INFO
    fi
fi

if wanted convert; then
    echo "== conversion"
    run convert "$BIN/bench_convert" 20 "$CONVERT_ROUNDS"
    line=$(grep '^median:' "$LOGS/convert.log" | tail -1)
    engine=$(sed -n 's/.*engine [0-9.]* s (\([0-9.]*\)x).*/\1/p' <<<"$line")
    adapter=$(sed -n 's/.*adapter [0-9.]* s (\([0-9.]*\)x).*/\1/p' <<<"$line")
    row "Conversion: engine / ffmpeg, median of $CONVERT_ROUNDS" "≤ 1.03×" "${engine:-none}×" \
        "$(verdict "${engine:-none}" '<=' 1.03)"
    row "Conversion: adapter / ffmpeg, median of $CONVERT_ROUNDS" "≤ 1.03×" "${adapter:-none}×" \
        "$(verdict "${adapter:-none}" '<=' 1.03)"
fi

if wanted download; then
    echo "== download of one file over loopback"
    run download tests/netns.sh "$BIN/bench_download" 1073741824 5
    ratio=$(sed -n 's/^throughput ratio: *\([0-9.]*\) median.*/\1/p' "$LOGS/download.log")
    peak=$(sed -n 's/^peak resident: *\([0-9.]*\) MiB.*/\1/p' "$LOGS/download.log")
    row "1 GiB over loopback vs. curl, 5 rounds, median ratio" "≥ 0.90×" "${ratio:-none}×" \
        "$(verdict "${ratio:-none}" '>=' 0.90)"
    row "bench_download peak resident" "≤ 64 MiB" "${peak:-none} MiB" \
        "$(verdict "${peak:-none}" '<=' 64)"
fi

if wanted segments; then
    echo "== several connections"
    run segments-throttled "$BIN/bench_segments" 512 8 3
    line=$(grep '^vidmora / aria2c' "$LOGS/segments-throttled.log" | tail -1)
    aria=$(sed -n 's/.*aria2c: *\([0-9.]*\).*/\1/p' <<<"$line")
    curl=$(sed -n 's/.*curl: *\([0-9.]*\).*/\1/p' <<<"$line")
    row "512 MiB at 8 MiB/s per connection: vidmora / aria2c" "≥ 1.00×" "${aria:-none}×" \
        "$(verdict "${aria:-none}" '>=' 1.00)"
    row "512 MiB at 8 MiB/s per connection: vidmora / curl" "≥ 3.5×" "${curl:-none}×" \
        "$(verdict "${curl:-none}" '>=' 3.5)"
    run segments-open "$BIN/bench_segments" 1024 0 3
    curl=$(sed -n 's/.*vidmora \/ curl: *\([0-9.]*\).*/\1/p' "$LOGS/segments-open.log" | tail -1)
    row "1 GiB, no limit: vidmora (4 connections) / curl" "≥ 0.90×" "${curl:-none}×" \
        "$(verdict "${curl:-none}" '>=' 0.90)"
fi

if wanted stream; then
    echo "== stream job"
    run stream "$BIN/bench_stream" 300 9
    ratio=$(sed -n 's/.*ratio \([0-9.]*\) (goal.*/\1/p' "$LOGS/stream.log" | tail -1)
    row "Stream job / ffmpeg by hand, median of 9" "≤ 1.05×" "${ratio:-none}×" \
        "$(verdict "${ratio:-none}" '<=' 1.05)"
fi

# The whole program's tables: "| figure | goal | result |" rows, the result's first number the
# one the goal is about.
if wanted e2e; then
    echo "== whole program"
    if ! is_root; then
        row "Whole program: detection latency and stalls" "≤ 300 ms, ≤ 100 ms" "needs root" SKIP
    else
        VIDMORA_BIN_DIR=$BIN run e2e python3 bench/e2e/bench_e2e.py 15
        found=0
        while IFS='|' read -r _ figure goal result _; do
            figure=$(trim "$figure")
            limit=$(grep -o '[0-9]\+' <<<"$goal" | head -1)
            value=$(grep -o '[0-9.]\+' <<<"$result" | head -1)
            [ -n "$limit" ] || continue
            found=1
            row "$figure" "$(trim "$goal")" "$(trim "$result")" \
                "$(verdict "${value:-none}" '<=' "$limit")"
        done < <(grep '^| \(Detection\|Longest\)' "$LOGS/e2e.log")
        [ "$found" = 1 ] || row "Whole program: detection latency and stalls" "≤ 300 ms, ≤ 100 ms" \
            "no result" FAIL
    fi
fi

if wanted memory; then
    echo "== whole program's memory"
    if ! is_root; then
        row "Whole program, VmHWM over ten 1 GiB downloads" "≤ 100 MiB" "needs root" SKIP
    else
        VIDMORA_BIN_DIR=$BIN run memory tests/netns.sh python3 bench/e2e/bench_memory.py 10 1024
        hwm=$(awk -F'|' '/^\| .* MiB \|/ { v = $3 + 0; if (v > m) m = v } END { if (m) print m }' \
            "$LOGS/memory.log")
        row "Whole program, VmHWM over ten 1 GiB downloads" "≤ 100 MiB" "${hwm:-none} MiB" \
            "$(verdict "${hwm:-none}" '<=' 100)"
    fi
fi

LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
{
    echo
    echo "Run on $(date '+%d %b %Y %H:%M'), $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null), \
$(nproc) CPUs, load average $LOAD_START at the start and $LOAD_END at the end."
    echo
    echo "| Figure | Goal | Result | |"
    echo "|---|---|---|---|"
    for r in "${ROWS[@]}"; do
        IFS=$'\t' read -r figure goal result v <<<"$r"
        echo "| $figure | $goal | $result | $v |"
    done
} | tee "$LOGS/table.md"
echo
echo "Logs: $LOGS"
exit "$FAILED"
