#!/usr/bin/env bash
# The wheels and the npm package of `make dist`, installed as their users do:
#   packages_test.sh <built packer> <example module> <example files>
# Runs scripts/dist.sh into a scratch directory; installs the Linux wheel
# offline into a fresh virtual environment and the npm package into a fresh
# project (npm install --offline --save-dev of the file). From each installed
# command (the venv's onefile-pack, python -m onefile_pack, npx onefile-pack):
# --version, a usage error (standard output, standard error and exit code
# those of the built packer) and a pack of the example application, whose
# bytes are the built packer's for the same inputs. Then the contents: the
# packers in the Windows wheel and the npm package are those of the release
# archives, byte for byte. Last, with a stand-in packer in the installed
# copies, the launchers' hand-over of standard input, exit codes and signals
# (their Windows ways too, with the platform that they see set to Windows),
# and the npm launcher's line on a platform that it has no packer for.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
reference=$1
module=$2
files=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/onefile-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "packages_test: $*" >&2; exit 1; }
# The build front end, the backend and venv are Debian's, for its Python.
python=/usr/bin/python3
# npm's cache and settings of the run's own; nothing asks the registry.
export npm_config_cache=$scratch/npm-cache npm_config_userconfig=$scratch/npmrc
export npm_config_update_notifier=false npm_config_audit=false npm_config_fund=false
export PIP_CONFIG_FILE=/dev/null PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1

dist=$scratch/dist
"$top/scripts/dist.sh" "$dist" >"$scratch/dist.log" 2>&1 || { cat "$scratch/dist.log" >&2; fail "scripts/dist.sh failed"; }
version_line=$("$reference" --version)
version=${version_line#onefile-pack }
linux_wheels=("$dist/onefile_pack-$version-py3-none-manylinux_2_"*"_x86_64.whl")
if [ ${#linux_wheels[@]} -ne 1 ] || [ ! -f "${linux_wheels[0]}" ]; then
  fail "not one Linux wheel of version $version in $dist: $(ls "$dist")"
fi
linux_wheel=${linux_wheels[0]}
windows_wheel=$dist/onefile_pack-$version-py3-none-win_amd64.whl
npm_package=$dist/onefile-pack-$version.tgz
for file in "$windows_wheel" "$npm_package"; do
  [ -f "$file" ] || fail "no ${file##*/} in $dist: $(ls "$dist")"
done

# The packers of the release archives.
release=$scratch/release
mkdir -p "$release"
tar -xzf "$dist/onefile-$version-linux-x86_64.tar.gz" -C "$release"
(cd "$release" && cmake -E tar xf "$dist/onefile-$version-windows-x86_64.zip")
release_linux=$release/onefile-$version-linux-x86_64/bin/onefile-pack
release_windows=$release/onefile-$version-windows-x86_64/bin/onefile-pack.exe
cmp -s "$release_linux" "$reference" || fail "the release archive's packer is not the built one"

# The installs.
"$python" -m venv "$scratch/venv"
"$scratch/venv/bin/pip" install --no-cache-dir -q "$linux_wheel" >"$scratch/pip.log" 2>&1 ||
  { cat "$scratch/pip.log" >&2; fail "pip install of ${linux_wheel##*/} failed"; }
project=$scratch/project
mkdir -p "$project"
echo '{ "name": "packages-test", "private": true }' >"$project/package.json"
(cd "$project" && npm install --offline --save-dev "$npm_package" >"$scratch/npm.log" 2>&1) ||
  { cat "$scratch/npm.log" >&2; fail "npm install of ${npm_package##*/} failed"; }
dependency=$(node -p "require('$project/package.json').devDependencies['onefile-pack']")
[ "${dependency#file:}" != "$dependency" ] || fail "the devDependency onefile-pack: $dependency"
site_packer=$("$scratch/venv/bin/python" -c 'import onefile_pack; print(onefile_pack.packer_path())')
cmp -s "$site_packer" "$release_linux" || fail "the installed wheel's packer is not the release archive's"

# run <name> <stdout file> <stderr file> <arguments>...: the installed command
# <name> (or the built packer, "built"), its exit code echoed.
run() {
  local name=$1 stdout=$2 stderr=$3 status=0
  shift 3
  case $name in
    built) "$reference" "$@" >"$stdout" 2>"$stderr" </dev/null || status=$? ;;
    venv) "$scratch/venv/bin/onefile-pack" "$@" >"$stdout" 2>"$stderr" </dev/null || status=$? ;;
    python-m) "$scratch/venv/bin/python" -m onefile_pack "$@" >"$stdout" 2>"$stderr" </dev/null || status=$? ;;
    npx) (cd "$project" && npx --offline onefile-pack "$@") >"$stdout" 2>"$stderr" </dev/null || status=$? ;;
  esac
  echo $status
}
out=$scratch/out
pack_arguments=(--module "$module" --add "$files" --company "Onefile Examples" --product Hello
                --version 1.0.0.0 --quiet)
for name in built venv python-m npx; do
  mkdir -p "$out/$name"
  for case in version usage pack; do
    case $case in
      version) arguments=(--version) ;;
      usage) arguments=(--module "$module" --no-such-option) ;;
      pack) arguments=("${pack_arguments[@]}" --output "$out/$name/hello.exe") ;;
    esac
    status=$(run $name "$out/$name/$case.out" "$out/$name/$case.err" "${arguments[@]}")
    echo "$status" >"$out/$name/$case.status"
    [ $name = built ] && continue
    for stream in status out err; do
      cmp -s "$out/built/$case.$stream" "$out/$name/$case.$stream" ||
        fail "$name, $case: its $stream differs from the built packer's:" \
             "$(cat "$out/$name/$case.$stream") / $(cat "$out/built/$case.$stream")"
    done
  done
  [ -f "$out/$name/hello.exe" ] || fail "$name wrote no launcher"
  cmp -s "$out/built/hello.exe" "$out/$name/hello.exe" || fail "$name's launcher differs from the built packer's"
done
[ "$(cat "$out/built/usage.status")" = 2 ] || fail "the usage error's exit code is not 2"
grep -qxF "onefile-pack $version" "$out/built/version.out" || fail "--version: $(cat "$out/built/version.out")"

# The contents: the Windows wheel carries the Windows packer alone, the npm
# package both, each the release archive's, and the npm launcher as bin.
"$python" -m zipfile -e "$windows_wheel" "$scratch/windows-wheel"
cmp -s "$scratch/windows-wheel/onefile_pack/onefile-pack.exe" "$release_windows" ||
  fail "the Windows wheel's packer is not the release zip's"
[ ! -e "$scratch/windows-wheel/onefile_pack/onefile-pack" ] || fail "the Windows wheel carries the Linux packer"
grep -qxF 'Tag: py3-none-win_amd64' "$scratch/windows-wheel/onefile_pack-$version.dist-info/WHEEL" ||
  fail "the Windows wheel's tag: $(cat "$scratch/windows-wheel/onefile_pack-$version.dist-info/WHEEL")"
grep -qxF 'onefile-pack = onefile_pack:main' "$scratch/windows-wheel/onefile_pack-$version.dist-info/entry_points.txt" ||
  fail "the Windows wheel has no onefile-pack command"
mkdir -p "$scratch/npm-contents"
tar -xzf "$npm_package" -C "$scratch/npm-contents"
contents=$scratch/npm-contents/package
cmp -s "$contents/packers/win32-x64/onefile-pack.exe" "$release_windows" ||
  fail "the npm package's Windows packer is not the release zip's"
cmp -s "$contents/packers/linux-x64/onefile-pack" "$release_linux" ||
  fail "the npm package's Linux packer is not the release archive's"
manifest=$(node -p "const p = require('$contents/package.json'); p.name + ' ' + p.version + ' ' + p.bin['onefile-pack']")
[ "$manifest" = "onefile-pack $version bin/onefile-pack.js" ] || fail "the npm package's manifest: $manifest"

# The hand-over, with a stand-in packer in the installed copies: it copies
# its standard input to its standard output and ends with the exit code or
# by the signal that its arguments name.
# shellcheck disable=SC2016 # the stand-in's own variables
stand_in='#!/bin/sh
cat
case $1 in
  exit) exit "$2" ;;
  signal) kill -s "$2" $$ ;;
esac'
installed_npm=$project/node_modules/onefile-pack
for file in "$site_packer" "$site_packer.exe" "$installed_npm/packers/linux-x64/onefile-pack" \
            "$installed_npm/packers/win32-x64/onefile-pack.exe"; do
  printf '%s\n' "$stand_in" >"$file"
  chmod +x "$file"
done
# The Windows ways of both launchers (a child process whose exit code is
# handed back), run here with the platform that they see set to Windows.
echo "Object.defineProperty(process, 'platform', { value: 'win32' });" >"$scratch/win32.js"
# <arguments>:<exit status>, 128 plus the signal's number for a signal, as
# the shell shows a program that the signal ended.
hand_over_cases=("exit 0:0" "exit 7:7" "exit 255:255" "signal TERM:143" "signal KILL:137")
for name in venv python-m npx python-as-windows npm-as-windows; do
  for case in "${hand_over_cases[@]}"; do
    read -r -a given <<<"${case%%:*}"
    # Windows has no signals.
    [ "${name%-as-windows}" = "$name" ] || [ "${given[0]}" != signal ] || continue
    expected=${case##*:}
    status=0
    case $name in
      venv) output=$(echo "in ${given[*]}" | "$scratch/venv/bin/onefile-pack" "${given[@]}") || status=$? ;;
      python-m) output=$(echo "in ${given[*]}" | "$scratch/venv/bin/python" -m onefile_pack "${given[@]}") || status=$? ;;
      npx) output=$(cd "$project" && echo "in ${given[*]}" | npx --offline onefile-pack "${given[@]}") || status=$? ;;
      python-as-windows)
        output=$(echo "in ${given[*]}" | "$scratch/venv/bin/python" -c \
          'import os, sys; os.name = "nt"; import onefile_pack; sys.exit(onefile_pack.main())' "${given[@]}") ||
          status=$? ;;
      npm-as-windows)
        output=$(echo "in ${given[*]}" | node -r "$scratch/win32.js" "$installed_npm/bin/onefile-pack.js" "${given[@]}") ||
          status=$? ;;
    esac
    [ "$status" = "$expected" ] || fail "$name, ${given[*]}: exit status $status, not $expected"
    [ "$output" = "in ${given[*]}" ] || fail "$name, ${given[*]}: standard input not handed over: '$output'"
  done
done

# A platform without a packer: one line on standard error, exit code 1.
echo "Object.defineProperty(process, 'platform', { value: 'darwin' });" >"$scratch/darwin.js"
status=0
node -r "$scratch/darwin.js" "$installed_npm/bin/onefile-pack.js" --version \
  >"$scratch/darwin.out" 2>"$scratch/darwin.err" || status=$?
[ $status -eq 1 ] || fail "on another platform the npm launcher exits with $status"
if [ -s "$scratch/darwin.out" ] || [ "$(wc -l <"$scratch/darwin.err")" -ne 1 ] ||
   ! grep -q '^onefile-pack: no packer for darwin x64 ' "$scratch/darwin.err"; then
  fail "on another platform the npm launcher says: $(cat "$scratch/darwin.out" "$scratch/darwin.err")"
fi
echo "packages_test: ${linux_wheel##*/}, ${windows_wheel##*/} and ${npm_package##*/} install and run the packer"
