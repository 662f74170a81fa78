#!/usr/bin/env bash
# The launcher's benchmarks, each figure beside the limit measured in the same
# run. Builds the benchmark tools, generates the payload trees (cached in
# build/bench/trees), packs the launchers and runs every measurement several
# times, interleaved, then prints medians and ratios. Run it as `make bench`
# (after `make build`) or directly:
#
#   bench/run.sh [--runs N] [--huge] [--no-many] [--no-peer] [--readme]
#
#   --runs N   repetitions of each Wine measurement (default 5)
#   --huge     also the 1 GiB payload (generation, packing and two runs take
#              a few minutes more); its memory figure needs it
#   --no-many  leave out the 10,000 small files
#   --no-peer  leave out the peer, NSIS installers of the same trees (their
#              packing takes two minutes)
#   --readme   write the table of the peer figures into README.md (between
#              its "peer table" markers); it is written to
#              build/bench/peer-table.md in any case
#
# Environment: ONEFILE_OUTPUT_ROOT (where bin/onefile-pack and the stubs in
# lib/onefile are, default build), ONEFILE_WINEPREFIX (default build/wine), BENCH_DIR
# (generated data and results, default build/bench), ONEFILE_WINDOWS_BUILD (the
# Windows build tree with the images' link maps, default build/windows).
#
# The sizes of the fixed part (the launcher without payload, the program
# runner, their code) are printed beside those of the previous run (kept in
# BENCH_DIR/sizes.txt) and those of bench/sizes-reference.txt.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
output_root=${ONEFILE_OUTPUT_ROOT:-$top/build}
bench=${BENCH_DIR:-$top/build/bench}
windows_build=${ONEFILE_WINDOWS_BUILD:-$top/build/windows}
export WINEPREFIX=${ONEFILE_WINEPREFIX:-$top/build/wine} WINEDEBUG=-all

runs=5
huge=0
many=1
peer=1
readme=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --huge) huge=1; shift ;;
    --no-many) many=0; shift ;;
    --no-peer) peer=0; shift ;;
    --readme) readme=1; shift ;;
    *) echo "usage: bench/run.sh [--runs N] [--huge] [--no-many] [--no-peer] [--readme]" >&2; exit 2 ;;
  esac
done
[ $peer -eq 1 ] || [ $readme -eq 0 ] || { echo "bench: --readme needs the peer" >&2; exit 2; }

pack=$output_root/bin/onefile-pack
make_payload=$output_root/bin/onefile-make-payload
make_tree=$output_root/bin/onefile-make-tree
for tool in "$pack" "$make_payload" "$make_tree"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing; run make build first" >&2; exit 1; }
done
if [ $peer -eq 1 ] && ! command -v makensis >/dev/null; then
  echo "bench: makensis is missing; run scripts/setup.sh (or make build) first" >&2
  exit 1
fi

log() { echo "bench: $*" >&2; }
now_us() { echo $(($(date +%s%N) / 1000)); }
# A Linux path as Wine sees it (drive Z: is the root).
windows_path() { echo "Z:${1//\//\\}"; }
# The value of key $2 in a "key=value ..." line $1.
field() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" <<<"$1"; }

# The progress window's rows run on a display of the run's own, where the
# window is drawn as a user sees it (scripts/x_server.sh).
x11_prefix=${ONEFILE_X11_WINEPREFIX:-$top/build/wine-x11}
# shellcheck source=../scripts/x_server.sh
source "$top/scripts/x_server.sh"
stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; stop_x_server; }
trap stop_wineserver EXIT
wineserver -p 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
wine cmd /c exit >/dev/null 2>&1 || true

# --- tools -----------------------------------------------------------------
log "building the benchmark tools"
cmake -S "$top/bench" -B "$bench/tools-host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench/tools-host" -j4 >/dev/null
cmake -S "$top/bench" -B "$bench/tools-windows" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DONEFILE_DEPS="$top/build/deps" >/dev/null
cmake --build "$bench/tools-windows" -j4 >/dev/null
host_tools=$bench/tools-host
windows_tools=$bench/tools-windows
module=$windows_tools/bench_app.dll

# --- trees -----------------------------------------------------------------
# name, then the generator's options. A tree is made again only when its
# options or the generator changed.
declare -A tree_options=(
  [typical]="--files 1000 --dirs 50 --bytes 120M"
  [small]="--files 100 --dirs 10 --bytes 10M"
  [many]="--files 10000 --dirs 100 --bytes 20M --min-size 64 --max-size 4K"
  [huge]="--files 2000 --dirs 100 --bytes 1G --max-size 32M"
)
variants=(typical small)
[ $many -eq 1 ] && variants+=(many)
[ $huge -eq 1 ] && variants+=(huge)

generator_sum=$(md5sum <"$top/tests/tools/make_tree.cpp" | cut -d' ' -f1)
for name in "${variants[@]}"; do
  tree=$bench/trees/$name
  stamp="${tree_options[$name]} $generator_sum"
  if [ ! -f "$tree.stamp" ] || [ "$(cat "$tree.stamp")" != "$stamp" ]; then
    log "generating the $name tree"
    rm -rf "$tree" "$tree.stamp"
    mkdir -p "$bench/trees"
    # shellcheck disable=SC2086
    "$make_tree" ${tree_options[$name]} "$tree" >/dev/null
    echo "$stamp" >"$tree.stamp"
  fi
done

# --- packing ---------------------------------------------------------------
# onefile-pack at its default level and window with an explicit thread count;
# the same without workers, one job, which shows what cutting the payload into
# jobs costs in size; and tar | zstd at the same level with zstd's own window
# and jobs, on as many threads. Each is timed by the wall clock and by the CPU
# time of all its processes (user and system).
level=19
threads=$(nproc)
launchers=$bench/launchers
mkdir -p "$launchers"
results=$bench/results.txt
: >"$results"
record() { echo "$1 $2" >>"$results"; }
# The value last recorded under key $1.
last() { awk -v key="$1" '$1 == key { v = $2 } END { print v }' "$results"; }

# Runs a command (its output discarded), recording its wall time as $1_us and
# its CPU time as $1_cpu_us.
timed() { # key command [arguments]
  local key=$1 times real user system
  shift
  times=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>"$bench/timed.err"; } 2>&1 ) ||
    { cat "$bench/timed.err" >&2; log "$key: the command failed"; exit 1; }
  read -r real user system <<<"$times"
  record "${key}_us" "$(awk -v r="$real" 'BEGIN { printf "%d", r * 1000000 }')"
  record "${key}_cpu_us" "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000000 }')"
}

pack_variant() { # output-name tree level threads [extra packer options]
  local name=$1 tree=$2 pack_level=$3 pack_threads=$4
  shift 4
  "$pack" --module "$module" --add "$bench/trees/$tree" --level "$pack_level" --threads "$pack_threads" \
    --output "$launchers/$name.exe" --write-payload "$launchers/$name.payload" --quiet "$@"
}

log "packing the typical tree (onefile-pack, level $level, $threads threads, then no workers; then tar | zstd)"
timed pack pack_variant typical typical $level "$threads"
record pack_bytes "$(stat -c %s "$launchers/typical.payload")"
record typical.exe_bytes "$(stat -c %s "$launchers/typical.exe")"
timed pack_single pack_variant typical-single typical $level 0
record pack_single_bytes "$(stat -c %s "$launchers/typical-single.payload")"
rm -f "$launchers/typical-single.exe" "$launchers/typical-single.payload"
# The import check: the same pack ended after it (--imports-only), so that
# its figure holds the process start, the listing of the tree and the module
# check too; a few milliseconds, so taken $runs times.
for ((run = 1; run <= runs; ++run)); do
  timed imports pack_variant typical-imports typical $level "$threads" --imports-only
done
# The typical tree once more at a fast level, twice: with the progress window
# and with --no-progress. Both start as from the desktop (no console, no
# standard handles), so that the first shows its window: what the window
# costs the extraction.
for progress in progress no-progress; do
  pack_variant "typical-$progress" typical 3 "$threads" "--$progress"
done
timed tar_zstd bash -c "tar -cf - -C '$bench/trees/typical' . | zstd -q -$level -T$threads -c >'$bench/typical.tar.zst'"
record tar_zstd_bytes "$(stat -c %s "$bench/typical.tar.zst")"
# onefile-pack.exe under Wine, the same inputs and options: its time beside
# the Linux packer's, and its launcher, which must be the Linux packer's (the
# output's file name is part of it: the version resource holds it).
windows_pack=$output_root/bin/onefile-pack.exe
if [ -f "$windows_pack" ]; then
  log "packing the typical tree with onefile-pack.exe under Wine"
  mkdir -p "$launchers/windows"
  timed pack_windows wine "$windows_pack" --module "$(windows_path "$module")" \
    --add "$(windows_path "$bench/trees/typical")" --level $level --threads "$threads" \
    --output "$(windows_path "$launchers/windows/typical.exe")" --quiet
  cmp -s "$launchers/windows/typical.exe" "$launchers/typical.exe" ||
    { log "onefile-pack.exe and onefile-pack wrote different launchers of the typical tree"; exit 1; }
  rm -rf "$launchers/windows"
fi

for name in "${variants[@]}"; do
  case $name in
    typical) ;;
    huge) log "packing the huge tree"
      timed huge.pack pack_variant huge huge $level "$threads" ;;
    *) log "packing the $name tree"; pack_variant "$name" "$name" $level "$threads" ;;
  esac
  "$host_tools/bench-decode" "$launchers/$name.payload" --entry-stream "$bench/$name.stream" >/dev/null
done
# A program's start against a module's, for the same files: the timestamp
# program and module in one directory, packed once with --exe (the runner
# first, then both) and once with --module (the module first, then the
# program).
mkdir -p "$launchers/program-files" "$launchers/program-module-files"
cp "$windows_tools/bench-stamp.exe" "$module" "$launchers/program-files/"
cp "$windows_tools/bench-stamp.exe" "$launchers/program-module-files/"
"$pack" --exe bench-stamp.exe --add "$launchers/program-files" --output "$launchers/program.exe" --quiet
"$pack" --module "$module" --add "$launchers/program-module-files" \
  --output "$launchers/program-module.exe" --quiet
record runner_bytes "$(stat -c %s "$output_root/lib/onefile/onefile-runner.dll")"
# The size of section $2 of image $1 (its virtual size, as the link made it).
section_bytes() { # image section
  local size
  size=$(x86_64-w64-mingw32-objdump -h "$1" | awk -v name="$2" '$2 == name { print $3 }')
  echo $((16#${size:-0}))
}
record stub_code_bytes "$(section_bytes "$output_root/lib/onefile/onefile-stub.exe" .text)"
record runner_code_bytes "$(section_bytes "$output_root/lib/onefile/onefile-runner.dll" .text)"
# The smallest launcher: the module alone; and one without any entry, for
# the launcher's own size.
"$pack" --module "$module" --output "$launchers/tiny.exe" --write-payload "$launchers/tiny.payload" \
  --quiet
# The tiny and the typical launcher once more, written from the stub with the
# profiling entry in place of the launcher's own (see profile_entry.cpp):
# where their time goes.
(cd "$top" && cmake --build --preset windows --target onefile_profile_stub >/dev/null)
for name in tiny typical; do
  "$pack" --stub "$output_root/lib/onefile/onefile-profile-stub.exe" --payload "$launchers/$name.payload" \
    --output "$launchers/$name-profile.exe" --quiet
done
# Cache mode with its default template, below the prefix's local application
# data: the typical and the 10,000-file payloads as they stand, and the small
# command-line tool (bench-cli.exe as a module), each a product of its own
# (onefile-bench-<launcher>). The typical one and the tool once more with a
# template under {TEMP}, whose expansion needs no shell folder at all
# (cache-temp-*): beside the default template, whose warm start takes the
# folder from LOCALAPPDATA, what finding the folder costs.
temp_template='{TEMP}\onefile\{PRODUCT}\{PAYLOAD_ID}'
for name in typical many; do
  [ $many -eq 1 ] || [ $name != many ] || continue
  "$pack" --cache --product "onefile-bench-cache-$name" --payload "$launchers/$name.payload" \
    --output "$launchers/cache-$name.exe" --quiet
done
"$pack" --cache --product onefile-bench-cache-temp-typical --target-template "$temp_template" \
  --payload "$launchers/typical.payload" --output "$launchers/cache-temp-typical.exe" --quiet
for template in default temp; do
  name=cache-cli options=()
  [ $template = default ] || { name=cache-temp-cli options=(--target-template "$temp_template"); }
  "$pack" --cache --product "onefile-bench-$name" "${options[@]}" --module "$windows_tools/bench_cli.dll" \
    --output "$launchers/$name.exe" --quiet
done
# The same tool per run, as a module and packed with --exe, and packed with
# --exe in cache mode.
mkdir -p "$bench/cli-tree"
cp "$windows_tools/bench-cli.exe" "$bench/cli-tree/"
"$pack" --module "$windows_tools/bench_cli.dll" --output "$launchers/cli-module.exe" --quiet
"$pack" --exe bench-cli.exe --add "$bench/cli-tree" --output "$launchers/cli-program.exe" --quiet
"$pack" --cache --product onefile-bench-cache-cli-program --exe bench-cli.exe --add "$bench/cli-tree" \
  --output "$launchers/cache-cli-program.exe" --quiet
"$make_payload" --output "$launchers/empty.payload"
"$pack" --payload "$launchers/empty.payload" --output "$launchers/empty.exe" --quiet
record launcher_bytes $(($(stat -c %s "$launchers/empty.exe") - $(stat -c %s "$launchers/empty.payload")))
# A small tool as users pack it: the command-line tool with --exe, against
# the tool alone.
record tool.exe_bytes "$(stat -c %s "$launchers/cli-program.exe")"
record tool_alone_bytes "$(stat -c %s "$windows_tools/bench-cli.exe")"
record small.exe_bytes "$(stat -c %s "$launchers/small.exe")"

# --- the peer: NSIS installers ----------------------------------------------
# A portable single-exe program as people build one with NSIS: a silent
# installer for the 64-bit unicode stub, asking for no elevation, that
# extracts the tree to its plug-ins directory, runs the application there,
# ends with the application's exit code and deletes the directory as it
# exits. Its application is bench-stamp.exe, which reads the counter at its
# entry as the launchers' module does (the module is packed too, so both
# carry the same files, the peer one program more). Solid LZMA, NSIS's
# strongest, and zlib, its fastest. The installer leaves the directory for
# the temporary folder before it ends: its current directory would otherwise
# stay behind, empty.
peer_trees=(typical small)
peer_compressors=(lzma zlib)
declare -A peer_compressor_line=([lzma]="SetCompressor /SOLID lzma" [zlib]="SetCompressor zlib")
nsis_script() { # tree compressor output.exe
  cat <<NSI
Unicode true
Target amd64-unicode
Name "onefile benchmark peer"
OutFile "$3"
SilentInstall silent
RequestExecutionLevel user
${peer_compressor_line[$2]}
Section
  InitPluginsDir
  SetOutPath "\$PLUGINSDIR\app"
  File /r "$bench/trees/$1/*"
  File "$module"
  File "$windows_tools/bench-stamp.exe"
  ExecWait '"\$PLUGINSDIR\app\bench-stamp.exe"' \$0
  SetErrorLevel \$0
  ; Out of the directory, which cannot be deleted while it is the current one.
  SetOutPath "\$TEMP"
SectionEnd
NSI
}
if [ $peer -eq 1 ]; then
  for name in "${peer_trees[@]}"; do
    for compressor in "${peer_compressors[@]}"; do
      log "packing the $name tree with NSIS, $compressor"
      peer_name=nsis-$compressor.$name
      nsis_script "$name" "$compressor" "$launchers/$peer_name.exe" >"$launchers/$peer_name.nsi"
      timed "$peer_name.pack" makensis -V2 "$launchers/$peer_name.nsi"
      record "$peer_name.exe_bytes" "$(stat -c %s "$launchers/$peer_name.exe")"
    done
  done
fi

# --- Wine measurements -----------------------------------------------------
# The cache's directory in the prefix: {CACHE_DIR}\onefile.
cache_root=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')" 2>/dev/null)/onefile
[ -d "$(dirname "$cache_root")" ] || { log "the prefix has no local application data folder"; exit 1; }
rm -rf "$cache_root"/onefile-bench-*
trap 'rm -rf "$cache_root"/onefile-bench-*; stop_wineserver' EXIT
scratch=$bench/scratch
rm -rf "$scratch"
mkdir -p "$scratch"
harness_wine=(wine)
# A failed run's line names its error, which the caller reports.
harness() { "${harness_wine[@]}" "$windows_tools/bench-harness.exe" run "$@" | tr -d '\r' || true; }
progress_wine=(wine)
if start_x_server; then
  prepare_x11_prefix "$top/build/windows/tests/support/wine_desktop_keeper.exe"
  progress_wine=(x11_wine wine)
else
  log "no X server: the progress window's rows run in $WINEPREFIX, without a display"
fi
# A launcher started as from the desktop, in the progress window's prefix.
# What the window costs is well below the noise of one start, so each run
# takes several pairs of the two progress launchers.
progress_pairs=3
measure_on_display() { # name
  harness_wine=("${progress_wine[@]}")
  measure_launcher "$1" --desktop
  harness_wine=(wine)
}

# One launcher run; the figures go to the results under the variant's name.
measure_launcher() { # name [--no-cleanup | --desktop]
  local name=$1 temp=$scratch/$1
  local line
  line=$(harness ${2:-} "$(windows_path "$temp")" "$(windows_path "$launchers/$name.exe")")
  if [ "$(field "$line" exit)" != 0 ] || [ -n "$(field "$line" error)" ]; then
    log "$name: the launcher failed: $line"
    exit 1
  fi
  [ "${2:-}" = --no-cleanup ] || [ "$(field "$line" left)" = 0 ] || log "$name: the launcher left its directory"
  record "$name.entry_us" "$(field "$line" entry_us)"
  record "$name.cleanup_us" "$(field "$line" cleanup_us)"
  record "$name.peak_ws" "$(field "$line" peak_ws)"
  record "$name.peak_private" "$(field "$line" peak_private)"
  record "$name.window" "$(field "$line" window)"
  rm -rf "$temp"
}

measure_limits() { # name [--no-delete]
  local name=$1 target=$scratch/$1.writer
  local line
  line=$(wine "$windows_tools/bench-writer.exe" ${2:-} "$(windows_path "$bench/$name.stream")" \
    "$(windows_path "$target")" | tr -d '\r')
  [ -z "$(field "$line" error)" ] || { log "$name: the writer failed: $line"; exit 1; }
  record "$name.write_us" "$(field "$line" write_us)"
  record "$name.flush_us" "$(field "$line" flush_us)"
  record "$name.delete_us" "$(field "$line" delete_us)"
  line=$("$host_tools/bench-decode" "$launchers/$name.payload")
  record "$name.decode_us" "$(field "$line" decode_us)"
  line=$(wine "$windows_tools/bench-decode.exe" "$(windows_path "$launchers/$name.payload")" | tr -d '\r')
  record "$name.wine_decode_us" "$(field "$line" decode_us)"
  rm -rf "$target"
}

# A profiled launcher: its breakdown goes to the results as profile.NAME.*;
# its tree is removed here.
measure_profile() { # name
  local temp=$scratch/profile line profile
  line=$(BENCH_PROFILE=$(windows_path "$scratch/profile.txt") harness --no-cleanup \
    "$(windows_path "$temp")" "$(windows_path "$launchers/$1-profile.exe")")
  profile=$(tr -d '\r' <"$scratch/profile.txt")
  # Counter ticks per microsecond.
  local frequency=$(($(field "$line" frequency) / 1000000))
  local started entered main first last launch key calls=0
  started=$(field "$line" started) entered=$(field "$line" entered)
  main=$(field "$profile" main) first=$(field "$profile" first)
  last=$(field "$profile" last) launch=$(field "$profile" launch)
  record "profile.$1.parent_start_us" $(((main - started) / frequency))
  record "profile.$1.before_extraction_us" $(((first - main) / frequency))
  record "profile.$1.extraction_us" $(((last - first) / frequency))
  for key in directory_us create_us write_us close_us; do
    record "profile.$1.$key" "$(field "$profile" $key)"
    calls=$((calls + $(field "$profile" $key)))
  done
  record "profile.$1.own_work_us" $(((last - first) / frequency - calls))
  record "profile.$1.writer_idle_us" "$(field "$profile" writer_idle_us)"
  record "profile.$1.decoder_wait_us" "$(field "$profile" decoder_wait_us)"
  record "profile.$1.launch_us" $(((launch - last) / frequency))
  record "profile.$1.child_start_us" $(((entered - launch) / frequency))
  rm -rf "$temp" "$scratch/profile.txt"
}

# The sweep of killed runs' directories: the typical launcher started into a
# temporary folder that holds ten directories of killed runs of the typical
# payload (hard-linked copies of one extracted tree, under names of the
# default template's shape with an id that no process has), against the same
# start into an empty one: start to run_code, and start to the end of an
# application that runs two seconds (the harness holds run_code that long).
# The folder is filled afresh before each start.
stale_count=10
stale_template=$bench/stale-template
make_stale_template() {
  local temp=$scratch/stale-source line
  rm -rf "$temp" "$stale_template"
  line=$(harness --no-cleanup "$(windows_path "$temp")" "$(windows_path "$launchers/typical.exe")")
  [ "$(field "$line" exit)" = 0 ] || [ -n "$(find "$temp" -mindepth 1 -maxdepth 1 -type d)" ] ||
    { log "the stale template could not be made: $line"; exit 1; }
  # The terminated parent's child may still be ending.
  sleep 1
  mv "$(find "$temp" -mindepth 1 -maxdepth 1 -type d | head -1)" "$stale_template"
  rm -rf "$temp"
}
fill_sweep_folder() { # variant
  local temp=$scratch/sweep i
  rm -rf "$temp"
  mkdir -p "$temp"
  [ "$1" = stale ] || return 0
  for ((i = 0; i < stale_count; ++i)); do
    cp -al "$stale_template" "$temp/onefile_4294967294_00000$i""_BenchStal0$i"
  done
}
# Directories of the full shape left in the sweep's folder.
stale_left() { find "$scratch/sweep" -mindepth 1 -maxdepth 1 -name 'onefile_4294967294_*' | wc -l; }
measure_sweep() { # variant
  local line
  fill_sweep_folder "$1"
  line=$(harness "$(windows_path "$scratch/sweep")" "$(windows_path "$launchers/typical.exe")")
  [ "$(field "$line" exit)" = 0 ] || { log "sweep-$1: the launcher failed: $line"; exit 1; }
  record "sweep-$1.entry_us" "$(field "$line" entry_us)"
  fill_sweep_folder "$1"
  line=$(harness --hold-ms 2000 "$(windows_path "$scratch/sweep")" "$(windows_path "$launchers/typical.exe")")
  [ "$(field "$line" exit)" = 0 ] || { log "sweep-$1: the launcher failed: $line"; exit 1; }
  record "sweep-$1.total_us" "$(field "$line" total_us)"
  [ "$1" = clean ] || record "sweep-$1.removed" $((stale_count - $(stale_left)))
  rm -rf "$scratch/sweep"
}

# The cache directory of the cache-mode launcher $1 (its default template's
# below the prefix's local application data, or {TEMP}'s for cache-temp-*).
cache_directory_of() { # launcher
  case $1 in
    cache-temp-*) echo "$scratch/cache/onefile/onefile-bench-$1" ;;
    *) echo "$cache_root/onefile-bench-$1" ;;
  esac
}

# A launcher in cache mode: with --cold a first start into an empty cache
# (recorded as LAUNCHER.cold_us), then warm starts (LAUNCHER.warm_us), each
# followed by the host loader started on the module in the cache directory
# (LAUNCHER.host_us). A warm start takes about 50 ms and this machine's noise
# is about 10 ms per start: each run takes $warm_pairs such pairs.
warm_pairs=5
measure_cache() { # launcher [--cold]
  local name=$1 line directory pair
  directory=$(cache_directory_of "$name")
  if [ "${2:-}" = --cold ]; then
    rm -rf "$directory"
    line=$(harness "$(windows_path "$scratch/cache")" "$(windows_path "$launchers/$name.exe")")
    [ "$(field "$line" exit)" = 0 ] || { log "$name: the cold start failed: $line"; exit 1; }
    record "$name.cold_us" "$(field "$line" entry_us)"
  fi
  for ((pair = 0; pair < warm_pairs; ++pair)); do
    line=$(harness "$(windows_path "$scratch/cache")" "$(windows_path "$launchers/$name.exe")")
    [ "$(field "$line" exit)" = 0 ] || { log "$name: the warm start failed: $line"; exit 1; }
    record "$name.warm_us" "$(field "$line" entry_us)"
    [ $pair -gt 0 ] || directory=$(find "$directory" -mindepth 1 -maxdepth 1 -type d | head -1)
    line=$(harness "$(windows_path "$scratch/host")" "$(windows_path "$windows_tools/bench-host.exe")" \
      "$(windows_path "$directory/bench_app.dll")")
    record "$name.host_us" "$(field "$line" entry_us)"
  done
}

# The small tool called 200 times in a row: packed in cache mode (after one
# start that fills the cache), with either template, and started plainly.
cli_calls=200
# bench-harness repeat; a failed call's line names its error, which the
# caller reports (the first call of each variant only fills the cache).
repeat_harness() { wine "$windows_tools/bench-harness.exe" repeat "$@" | tr -d '\r' || true; }
measure_cli() {
  local line variant exe
  cp "$top/README.md" "$bench/cli-input.txt"
  for variant in cache-cli cache-temp-cli bench-cli; do
    exe=$launchers/$variant.exe
    [ $variant != bench-cli ] || exe=$windows_tools/bench-cli.exe
    [ $variant = bench-cli ] || repeat_harness 1 \
      "$(windows_path "$scratch/cache")" "$(windows_path "$exe")" >/dev/null
    line=$(repeat_harness $cli_calls "$(windows_path "$scratch/cache")" \
      "$(windows_path "$exe")" "$(windows_path "$bench/cli-input.txt")")
    [ "$(field "$line" exit)" = 0 ] || { log "$variant failed: $line"; exit 1; }
    record "$variant.per_call_us" "$(field "$line" per_call_us)"
  done
  # Output captured by a caller without a console (each start detached).
  for variant in cli-module cli-program cache-cli cache-cli-program bench-cli; do
    exe=$launchers/$variant.exe
    [ $variant != bench-cli ] || exe=$windows_tools/bench-cli.exe
    repeat_harness --detached 1 "$(windows_path "$scratch/cache")" "$(windows_path "$exe")" >/dev/null
    line=$(repeat_harness --detached $cli_calls \
      "$(windows_path "$scratch/cache")" "$(windows_path "$exe")" \
      "$(windows_path "$bench/cli-input.txt")")
    [ "$(field "$line" exit)" = 0 ] || { log "$variant (detached) failed: $line"; exit 1; }
    record "$variant.detached_per_call_us" "$(field "$line" per_call_us)"
  done
}

# The peer installers of one tree, right after its launcher.
measure_peers() { # tree
  [ $peer -eq 1 ] || return 0
  local compressor
  for compressor in "${peer_compressors[@]}"; do
    measure_launcher "nsis-$compressor.$1"
  done
}

make_stale_template
for ((run = 1; run <= runs; ++run)); do
  log "run $run of $runs"
  measure_launcher typical
  # In turns which of the two goes first.
  if [ $((run % 2)) -eq 1 ]; then
    measure_sweep stale
    measure_sweep clean
  else
    measure_sweep clean
    measure_sweep stale
  fi
  measure_peers typical
  measure_limits typical
  measure_profile typical
  measure_profile tiny
  # Three pairs a run, in turns which of the two goes first: the second
  # meets the first's writes still going out to the disk.
  for ((pair = 0; pair < progress_pairs; ++pair)); do
    if [ $(((run + pair) % 2)) -eq 1 ]; then
      measure_on_display typical-no-progress
      measure_on_display typical-progress
    else
      measure_on_display typical-progress
      measure_on_display typical-no-progress
    fi
  done
  [ "$(last typical-progress.window)" = 1 ] || log "typical-progress: its progress window was not seen"
  [ "$(last typical-no-progress.window)" = 0 ] || log "typical-no-progress: a progress window was seen"
  measure_launcher small
  measure_peers small
  measure_limits small
  measure_launcher tiny
  line=$(harness "$(windows_path "$scratch/host")" "$(windows_path "$windows_tools/bench-host.exe")" \
    "$(windows_path "$module")")
  record host.entry_us "$(field "$line" entry_us)"
  # The program's start with --exe, the module's with --module, and one
  # plain start of the program, side by side; the first two's difference
  # per run, which the run's own noise touches less than two medians.
  measure_launcher program-module
  measure_launcher program
  record program.extra_us $(($(last program.entry_us) - $(last program-module.entry_us)))
  line=$(harness "$(windows_path "$scratch/stamp")" "$(windows_path "$windows_tools/bench-stamp.exe")")
  record stamp.entry_us "$(field "$line" entry_us)"
  # Deleting 10,000 files with SHFileOperationW takes a minute under Wine:
  # this variant measures the extraction only, and only in the first runs.
  measure_cache cache-typical --cold
  measure_cache cache-temp-typical --cold
  measure_cli
  if [ $many -eq 1 ] && [ "$run" -le 3 ]; then
    measure_launcher many --no-cleanup
    measure_limits many --no-delete
    measure_cache cache-many --cold
  elif [ $many -eq 1 ]; then
    measure_cache cache-many
  fi
  if [ $huge -eq 1 ] && [ "$run" -le 2 ]; then
    measure_launcher huge
    measure_limits huge
  fi
done

# --- report ----------------------------------------------------------------
# Median of every value recorded under key $1 (empty when there is none).
median() {
  awk -v key="$1" '$1 == key { print $2 }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'
}
count() { awk -v key="$1" '$1 == key' "$results" | wc -l; }
ms() { awk -v v="$1" 'BEGIN { printf "%.0f ms", v / 1000 }'; }
mib() { awk -v v="$1" 'BEGIN { printf "%.1f MiB", v / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }
ratio4() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.4f", a / b; else printf "-" }'; }
seconds() { awk -v v="$1" 'BEGIN { printf "%.2f s", v / 1000000 }'; }
megabytes() { awk -v v="$1" 'BEGIN { printf "%.1f MB", v / 1000000 }'; }
mib_int() { awk -v v="$1" 'BEGIN { printf "%.0f MiB", v / 1048576 }'; }

# The peer figures of the typical tree as a Markdown table, with the machine,
# the Wine version and the date.
peer_table() {
  local cpu files bytes
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  files=$(($(find "$bench/trees/typical" -type f | wc -l) + 1))
  bytes=$(du -sb "$bench/trees/typical" | cut -f1)
  echo "Measured by \`make bench\` on $(date -u +%Y-%m-%d): ${cpu:-unknown CPU}, $(nproc) cores," \
    "$(wine --version 2>/dev/null); the typical tree ($files files, $(mib_int "$bytes")), medians of $runs" \
    "interleaved runs (packing: one run each). In brackets: this launcher's figure divided by the peer's."
  echo
  echo "| figure | this launcher | NSIS, LZMA solid | NSIS, zlib |"
  echo "|---|---|---|---|"
  table_row() { # label key format
    local ours lzma zlib
    ours=$(median "typical.$2") lzma=$(median "nsis-lzma.typical.$2") zlib=$(median "nsis-zlib.typical.$2")
    echo "| $1 | $($3 "$ours") | $($3 "$lzma") ($(ratio "$ours" "$lzma")) | $($3 "$zlib") ($(ratio "$ours" "$zlib")) |"
  }
  table_row "start to the application's entry" entry_us seconds
  table_row "application's end to the launcher's end" cleanup_us seconds
  table_row "parent's peak private memory" peak_private mib
  table_row "exe size" exe_bytes megabytes
  table_row "pack time, wall" pack_us seconds
  table_row "pack time, CPU" pack_cpu_us seconds
}

# Replaces the lines between the peer table's markers in README $1 by file $2.
write_readme_table() { # readme table
  grep -q '^<!-- peer table: begin' "$1" && grep -q '^<!-- peer table: end' "$1" ||
    { log "$1 has no peer table markers"; return 1; }
  awk -v table="$2" '
    /^<!-- peer table: begin/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- peer table: end/ { skip = 0 }
    !skip { print }' "$1" >"$1.new"
  mv "$1.new" "$1"
}

echo
echo "onefile benchmarks: medians of $runs runs (the 10,000 files: up to 3, 1 GiB: 2), Wine $(wine --version 2>/dev/null)"
echo
printf '%-44s %12s %34s %7s\n' "Extraction: parent start to run_code" "launcher" "limit: native decode + writer" "ratio"
tiny_entry=$(median tiny.entry_us)
for name in "${variants[@]}"; do
  entry=$(median "$name.entry_us")
  decode=$(median "$name.decode_us")
  write=$(median "$name.write_us")
  limit=$((decode + write))
  files=$(find "$bench/trees/$name" -type f | wc -l)
  bytes=$(du -sb "$bench/trees/$name" | cut -f1)
  printf '%-44s %12s %34s %7s\n' "  $name ($((files + 1)) files, $(mib "$bytes"))" "$(ms "$entry")" \
    "$(ms "$decode") + $(ms "$write") = $(ms "$limit")" "$(ratio "$entry" "$limit")"
  printf '%-44s %12s %34s %7s\n' "    less the tiny launcher's start" "$(ms $((entry - tiny_entry)))" "" \
    "$(ratio $((entry - tiny_entry)) "$limit")"
  # Decode and write overlap: the bound is 0.8 of their sum.
  printf '%-44s %12s %34s %7s\n' "    against the larger of decode and write" "" \
    "$(ms $((decode > write ? decode : write)))" "$(ratio "$entry" $((decode > write ? decode : write)))"
  printf '%-44s %12s %34s\n' "    decode with the launcher's libzstd (Wine)" "" "$(ms "$(median "$name.wine_decode_us")")"
done
echo
printf '%-44s %12s %12s %21s\n' "Where the time goes (profiled launchers)" "tiny" "typical" "limit (typical)"
row() { # label key [limit]
  printf '%-44s %12s %12s %21s\n' "  $1" "$(ms "$(median "profile.tiny.$2")")" \
    "$(ms "$(median "profile.typical.$2")")" "${3:-}"
}
row "parent: process start to wWinMain" parent_start_us
row "parent: wWinMain to the first file call" before_extraction_us
row "parent: extraction" extraction_us "$(ms $(($(median typical.decode_us) + $(median typical.write_us))))"
row "  in CreateDirectoryW" directory_us
row "  in CreateFileW" create_us
row "  in WriteFile" write_us
row "  in CloseHandle" close_us "writer: $(ms "$(median typical.write_us)")"
row "  writer's own work: names, paths, waits" own_work_us "decode: $(ms "$(median typical.decode_us)")"
row "  writer idle, waiting for decoded bytes" writer_idle_us
row "  decoder waiting for room in the queue" decoder_wait_us
row "parent: end of extraction to CreateProcessW" launch_us
row "child: CreateProcessW to run_code" child_start_us
printf '%-44s %12s\n' "  host loader: start to run_code" "$(ms "$(median host.entry_us)")"
echo
printf '%-44s %12s %34s %7s\n' "Cleanup: the parent's deletion phase" "launcher" "SHFileOperationW alone" "ratio"
for name in typical small; do
  cleanup=$(median "$name.cleanup_us")
  delete=$(median "$name.delete_us")
  printf '%-44s %12s %34s %7s\n' "  $name" "$(ms "$cleanup")" "$(ms "$delete")" "$(ratio "$cleanup" "$delete")"
done
printf '%-44s %12s\n' "  tiny (the fixed part: wait, exit)" "$(ms "$(median tiny.cleanup_us)")"
echo
printf '%-44s %12s %34s %7s\n' "Progress window (typical, level 3, desktop)" "shown" "--no-progress" "ratio"
shown=$(median typical-progress.entry_us) quiet=$(median typical-no-progress.entry_us)
printf '%-44s %12s %34s %7s\n' "  start to run_code (bound 1.03)" "$(ms "$shown")" "$(ms "$quiet")" \
  "$(ratio "$shown" "$quiet")"
printf '%-44s %12s\n' "  runs whose window was seen" \
  "$(awk '$1 == "typical-progress.window" && $2 == 1' "$results" | wc -l) of $(count typical-progress.window)"
echo
printf '%-44s %12s %34s %7s\n' "Small-payload start: start to run_code" "launcher" "host loader, same module" "ratio"
host_entry=$(median host.entry_us)
printf '%-44s %12s %34s %7s\n' "  tiny (the module alone)" "$(ms "$tiny_entry")" "$(ms "$host_entry")" \
  "$(ratio "$tiny_entry" "$host_entry")"
echo
printf '%-44s %12s %34s %7s\n' "Program start (--exe): start to its entry" "launcher" \
  "limit: 1.1 plain process starts" "ratio"
program_extra=$(median program.extra_us)
stamp_entry=$(median stamp.entry_us)
printf '%-44s %12s\n' "  --module, start to run_code" "$(ms "$(median program-module.entry_us)")"
printf '%-44s %12s\n' "  --exe, start to the program's entry" "$(ms "$(median program.entry_us)")"
printf '%-44s %12s %34s %7s\n' "  the difference (median of the runs')" "$(ms "$program_extra")" \
  "1.1 x $(ms "$stamp_entry") = $(ms $((stamp_entry * 11 / 10)))" "$(ratio "$program_extra" "$stamp_entry")"
printf '%-44s %12s\n' "  the program's end to the launcher's end" "$(ms "$(median program.cleanup_us)")"
printf '%-44s %12s %34s %7s\n' "Sweep: typical, $stale_count killed runs' directories" "$stale_count left" "none left" "ratio"
printf '%-44s %12s %34s %7s\n' "  start to run_code (bound 1.03)" "$(ms "$(median sweep-stale.entry_us)")" \
  "$(ms "$(median sweep-clean.entry_us)")" "$(ratio4 "$(median sweep-stale.entry_us)" "$(median sweep-clean.entry_us)")"
printf '%-44s %12s %34s %7s\n' "  start to exit, 2 s application (bound 1.05)" "$(ms "$(median sweep-stale.total_us)")" \
  "$(ms "$(median sweep-clean.total_us)")" "$(ratio4 "$(median sweep-stale.total_us)" "$(median sweep-clean.total_us)")"
printf '%-44s %12s\n' "  directories removed in the 2 s run (median)" "$(median sweep-stale.removed)"
printf '%-44s %12s %34s %7s\n' "Cache mode, warm: start to run_code" "launcher" "host loader, same directory" "ratio"
cache_row() { # label launcher key limit-key
  local ours limit
  [ "$(count "$2.$3")" -gt 0 ] || return 0
  ours=$(median "$2.$3") limit=$(median "$4")
  printf '%-44s %12s %34s %7s\n' "  $1" "$(ms "$ours")" "$(ms "$limit")" "$(ratio "$ours" "$limit")"
}
cache_row "typical" cache-typical warm_us cache-typical.host_us
cache_row "many" cache-many warm_us cache-many.host_us
cache_row "typical, template under {TEMP}" cache-temp-typical warm_us cache-temp-typical.host_us
printf '%-44s %12s %34s %7s\n' "Cache mode, cold: start to run_code" "launcher" "per-run launcher" "ratio"
cache_row "typical" cache-typical cold_us typical.entry_us
cache_row "many" cache-many cold_us many.entry_us
cache_row "typical, template under {TEMP}" cache-temp-typical cold_us typical.entry_us
# The first start flushes its record after the extraction; on a file system
# that writes out all data written before at the first flush (ext4 in its
# default mode) that is the whole extraction's data. The writer measures that
# flush on its own, right after writing the same tree.
if [ "$(count cache-typical.cold_us)" -gt 0 ] && [ "$(count typical.flush_us)" -gt 0 ]; then
  flush=$(median typical.flush_us) cold=$(median cache-typical.cold_us)
  printf '%-44s %12s\n' "  typical: a flush right after its tree" "$(ms "$flush")"
  printf '%-44s %12s %34s %7s\n' "  typical, less that flush" "$(ms $((cold - flush)))" \
    "$(ms "$(median typical.entry_us)")" "$(ratio $((cold - flush)) "$(median typical.entry_us)")"
fi
printf '%-44s %12s %34s %7s\n' "A small tool called $cli_calls times: per call" "launcher" "the plain program" "ratio"
cache_row "cache mode" cache-cli per_call_us bench-cli.per_call_us
cache_row "cache mode, template under {TEMP}" cache-temp-cli per_call_us bench-cli.per_call_us
printf '%-44s %12s %34s %7s\n' "  the same, captured, caller without console" "launcher" "the plain program" "ratio"
cache_row "per-run, module" cli-module detached_per_call_us bench-cli.detached_per_call_us
cache_row "per-run, --exe" cli-program detached_per_call_us bench-cli.detached_per_call_us
cache_row "cache mode, module" cache-cli detached_per_call_us bench-cli.detached_per_call_us
cache_row "cache mode, --exe" cache-cli-program detached_per_call_us bench-cli.detached_per_call_us
echo
printf '%-44s %12s %34s\n' "Memory of the parent" "peak working set" "peak private (sampled)"
for name in tiny small typical many huge; do
  [ "$(count "$name.peak_ws")" -gt 0 ] || continue
  printf '%-44s %12s %34s\n' "  $name" "$(mib "$(median "$name.peak_ws")")" "$(mib "$(median "$name.peak_private")")"
done
echo
printf '%-30s %14s %14s %7s %20s %7s\n' "Packing the typical tree" "onefile-pack" "one job" "ratio" \
  "tar | zstd -$level -T$threads" "ratio"
pack_row() { # label key-suffix format
  local ours one tar
  ours=$(median "pack$2") one=$(median "pack_single$2") tar=$(median "tar_zstd$2")
  printf '%-30s %14s %14s %7s %20s %7s\n' "  $1" "$($3 "$ours")" "$($3 "$one")" "$(ratio4 "$ours" "$one")" \
    "$($3 "$tar")" "$(ratio4 "$ours" "$tar")"
}
pack_row "wall time ($threads threads)" _us ms
pack_row "CPU time" _cpu_us ms
pack_row "frame and tail, bytes" _bytes echo
if [ "$(count pack_windows_us)" -gt 0 ]; then
  printf '%-30s %14s %14s %7s\n' "onefile-pack.exe (Wine)" "Windows" "Linux" "ratio"
  for key in _us _cpu_us; do
    label="wall time"
    [ $key = _us ] || label="CPU time"
    windows=$(median "pack_windows$key") linux=$(median "pack$key")
    printf '%-30s %14s %14s %7s\n' "  $label" "$(ms "$windows")" "$(ms "$linux")" "$(ratio "$windows" "$linux")"
  done
  echo "  the same launcher, byte for byte"
fi
if [ "$(count huge.pack_us)" -gt 0 ]; then
  printf '%-30s %14s\n' "  the 1 GiB tree: wall time" "$(ms "$(median huge.pack_us)")"
  printf '%-30s %14s\n' "                  CPU time" "$(ms "$(median huge.pack_cpu_us)")"
fi
echo
printf '%-30s %14s %14s %7s\n' "Import check, typical tree" "check" "packing" "ratio"
printf '%-30s %14s %14s %7s\n' "  wall time (an upper bound)" "$(ms "$(median imports_us)")" \
  "$(ms "$(median pack_us)")" "$(ratio4 "$(median imports_us)" "$(median pack_us)")"
echo
if [ $peer -eq 1 ]; then
  printf '%-44s %12s %12s %7s %12s %7s\n' "Peer: NSIS installers of the same trees" "launcher" "NSIS lzma" \
    "ratio" "NSIS zlib" "ratio"
  peer_row() { # label tree key format
    local ours lzma zlib
    ours=$(median "$2.$3") lzma=$(median "nsis-lzma.$2.$3") zlib=$(median "nsis-zlib.$2.$3")
    printf '%-44s %12s %12s %7s %12s %7s\n' "  $1" "$($4 "$ours")" "$($4 "$lzma")" "$(ratio "$ours" "$lzma")" \
      "$($4 "$zlib")" "$(ratio "$ours" "$zlib")"
  }
  for name in "${peer_trees[@]}"; do
    echo "  $name"
    peer_row "  start to the application's entry" "$name" entry_us ms
    peer_row "  application's end to the end" "$name" cleanup_us ms
    peer_row "  parent's peak private memory" "$name" peak_private mib
    peer_row "  exe size" "$name" exe_bytes mib
  done
  # The launchers' pack times are those of the rows above.
  for suffix in us cpu_us; do
    record "typical.pack_$suffix" "$(median "pack_$suffix")"
  done
  peer_row "typical: pack time, wall" typical pack_us ms
  peer_row "typical: pack time, CPU" typical pack_cpu_us ms
  echo
  peer_table >"$bench/peer-table.md"
  if [ $readme -eq 1 ]; then
    write_readme_table "$top/README.md" "$bench/peer-table.md"
    log "wrote the peer table into README.md"
  fi
fi
# --- the fixed part ----------------------------------------------------------
# What every launcher carries besides its files, beside the previous run's
# figures and the reference's (a missing one is shown as "-").
reference_sizes=$top/bench/sizes-reference.txt
previous_sizes=$bench/sizes.txt
size_of() { # file key
  [ ! -f "$1" ] || awk -v key="$2" '$1 == key { print $2 }' "$1"
}
printf '%-44s %12s %12s %12s %7s\n' "The fixed part, bytes" "this build" "previous run" "reference" \
  "ratio"
size_row() { # label key
  local ours previous reference
  ours=$(median "$2") previous=$(size_of "$previous_sizes" "$2") reference=$(size_of "$reference_sizes" "$2")
  printf '%-44s %12s %12s %12s %7s\n' "  $1" "$ours" "${previous:--}" "${reference:--}" \
    "$(ratio "$ours" "${reference:-0}")"
}
size_row "launcher without payload" launcher_bytes
size_row "program runner (onefile-runner.dll)" runner_bytes
size_row "the stub's code (.text)" stub_code_bytes
size_row "the runner's code (.text)" runner_code_bytes
size_row "a small tool packed with --exe" tool.exe_bytes
printf '%-44s %12s %34s %7s\n' "  the same tool alone (bench-cli.exe)" "$(median tool_alone_bytes)" "" \
  "$(ratio "$(median tool.exe_bytes)" "$(median tool_alone_bytes)")"
for key in launcher_bytes runner_bytes stub_code_bytes runner_code_bytes tool.exe_bytes; do
  echo "$key $(median "$key")"
done >"$previous_sizes"
# Where the images' code comes from: the largest contributors to .text in
# each link map, by library or object.
map_parts() { # map file
  awk '
    function hex(text,   i, value) {
      value = 0
      text = tolower(text)
      sub(/^0x/, "", text)
      for (i = 1; i <= length(text); i++)
        value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    function add(address, size, file,   parts, count) {
      # A section that the link dropped (--gc-sections) keeps address 0.
      if (output != ".text" || hex(address) == 0)
        return
      sub(/\(.*\)$/, "", file)
      count = split(file, parts, "/")
      bytes[parts[count]] += hex(size)
    }
    /^Linker script and memory map/ { mapped = 1; next }
    !mapped { next }
    /^\.[^ ]/ { output = $1 }
    pending { if ($1 ~ /^0x/) add($1, $2, $3); pending = 0; next }
    /^ \.[^ ]+$/ { pending = 1; next }
    /^ \.[^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ / { add($2, $3, $4) }
    END { for (file in bytes) if (bytes[file] > 0) print bytes[file], file }' "$1" | sort -rn | head -6
}
for image in launcher/stub/onefile-stub runner/onefile-runner; do
  map=$windows_build/$image.map
  [ -f "$map" ] || continue
  echo "  $(basename "$image").map, the largest parts of .text:"
  map_parts "$map" | while read -r bytes file; do printf '%-44s %12s\n' "    $file" "$bytes"; done
done
echo
echo "Raw values: $results"
