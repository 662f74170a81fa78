#!/usr/bin/env bash
# Fuzzes every target of the host build for a time budget of its own
# (`make fuzz`; not part of `make test`, whose fuzz tests stop after a fixed
# number of inputs). Each target runs with libFuzzer's fork mode over its seed
# corpus (tests/fuzz/corpus), with as many workers as it is given.
#
#   FUZZ_SECONDS   budget of each target in seconds (default 180)
#   FUZZ_TARGETS   the targets to run, separated by spaces or commas (default:
#                  all): payload entry_stream command_line launcher_layout
#                  pe_image module_check icon
#   FUZZ_PARALLEL  targets run at once (default 1: one after another)
#   FUZZ_JOBS      workers of each target (default: the cores divided among
#                  the targets that run at once)
#   FUZZ_MERGE=1   after the runs, the fewest new inputs that add to the
#                  edges that a target's corpus covers are copied into it
#                  (libFuzzer's -set_cover_merge=1 without hit counts, under
#                  libFuzzer's names); only then is the corpus changed
#
# The inputs that a run finds stay in build/host/tests/fuzz/runs/<target>/new
# (each later run starts from them too) until FUZZ_MERGE=1 takes them into the
# corpus. A failing input (crash-, leak-, timeout- or oom-) is left in
# build/host/tests/fuzz/findings as <target>-<kind>-<hash>, the target's log in
# runs/<target>/log; the script then ends with status 1.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
fuzz_build=$top/build/host/tests/fuzz
targets_dir=$fuzz_build/targets
runs=$fuzz_build/runs
findings=$fuzz_build/findings
corpus_root=$top/tests/fuzz/corpus
all_targets="payload entry_stream command_line launcher_layout pe_image module_check icon"

seconds=${FUZZ_SECONDS:-180}
targets=$(echo "${FUZZ_TARGETS:-$all_targets}" | tr ',' ' ')
parallel=${FUZZ_PARALLEL:-1}
merge=${FUZZ_MERGE:-0}
for number in "$seconds" "$parallel" "${FUZZ_JOBS:-1}"; do
  if ! [[ $number =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: FUZZ_SECONDS, FUZZ_PARALLEL and FUZZ_JOBS are positive whole numbers" >&2
    exit 2
  fi
done
jobs=${FUZZ_JOBS:-$(($(nproc) / parallel))}
[ "$jobs" -ge 1 ] || jobs=1

# The PE reader and the module check share one corpus.
corpus_of() {
  case $1 in
    pe_image | module_check) echo "$corpus_root/pe" ;;
    *) echo "$corpus_root/$1" ;;
  esac
}

for target in $targets; do
  if ! [[ " $all_targets " == *" $target "* ]]; then
    echo "fuzz: no target $target (the targets: $all_targets)" >&2
    exit 2
  fi
  if [ ! -x "$targets_dir/${target}_fuzz" ]; then
    echo "fuzz: $targets_dir/${target}_fuzz is not built (make fuzz builds it;" \
         "it needs clang and libclang-rt-14-dev)" >&2
    exit 2
  fi
done
mkdir -p "$findings"

# The same input length as the bounded runs of the tests; a timeout is a
# finding as much as a crash, and the first of either ends the target's run.
fuzz_arguments=(-max_len=8192 -timeout=30 -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0)

# Starts one target's run in the background, in a process group of its own
# (fork mode's workers are in it too), so that stopping the script stops it.
declare -A target_of=() status_of=()
start_target() {
  local target=$1 run=$runs/$1
  mkdir -p "$run/new"
  touch "$run/started"
  setsid "$targets_dir/${target}_fuzz" "${fuzz_arguments[@]}" -fork="$jobs" \
    -max_total_time="$seconds" -artifact_prefix="$findings/$target-" \
    "$run/new" "$(corpus_of "$target")" >"$run/log" 2>&1 &
  target_of[$!]=$target
}

# Waits for one of the running targets and records its exit status.
wait_for_a_target() {
  local pid result=0
  wait -n -p pid || result=$?
  status_of[${target_of[$pid]}]=$result
  unset "target_of[$pid]"
}

stop_running_targets() {
  for pid in "${!target_of[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}
trap stop_running_targets EXIT
trap 'exit 130' INT TERM

echo "fuzz: $(wc -w <<<"$targets") targets, $seconds s each, $parallel at once," \
     "$jobs workers each; logs in ${runs#"$top"/}"
for target in $targets; do
  while [ "${#target_of[@]}" -ge "$parallel" ]; do
    wait_for_a_target
  done
  start_target "$target"
done
while [ "${#target_of[@]}" -gt 0 ]; do
  wait_for_a_target
done

status=0
for target in $targets; do
  log=$runs/$target/log
  # Fork mode reports the inputs run so far as "#<count>:" and its end as
  # "INFO: exiting: <status> time: <seconds>s".
  inputs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  elapsed=$(grep -o '^INFO: exiting: [0-9]* time: [0-9]*s' "$log" | tail -n 1 | awk '{print $5}')
  kept=$(find "$runs/$target/new" -type f | wc -l)
  summary="$target: ${inputs:-0} inputs in ${elapsed:-?}, $kept kept in runs/$target/new"
  if [ "${status_of[$target]}" -eq 0 ]; then
    echo "fuzz: $summary, clean"
  else
    status=1
    echo "fuzz: $summary, FAILED (status ${status_of[$target]}); see ${log#"$top"/}"
    find "$findings" -name "$target-*" -type f -newer "$runs/$target/started" \
      -printf "fuzz:   %p\n"
  fi
done

if [ "$merge" = 1 ]; then
  for target in $targets; do
    corpus=$(corpus_of "$target")
    before=$(find "$corpus" -type f | wc -l)
    "$targets_dir/${target}_fuzz" -set_cover_merge=1 -use_counters=0 "${fuzz_arguments[@]}" \
      "$corpus" "$runs/$target/new" \
      >"$runs/$target/merge.log" 2>&1 || {
      echo "fuzz: the merge of $target failed; see $runs/$target/merge.log"
      status=1
      continue
    }
    after=$(find "$corpus" -type f | wc -l)
    echo "fuzz: $target: $((after - before)) new inputs merged into ${corpus#"$top"/}"
    find "$runs/$target/new" -type f -delete
  done
fi
exit $status
