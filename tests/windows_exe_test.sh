#!/usr/bin/env bash
# End-to-end tests of tavik.exe under wine: the path rules of the first form
# (drive letters, either slash, UNC names, names beside the executable and
# not in the current directory), /O and /DEBUG, names outside ASCII,
# failures that leave files alone, the GNU form (standard input and output,
# directory trees, --output-dir, --in-place, several jobs), and that the
# program is one static file. Every decompiled text is compared with what the
# Linux program writes for the same chunk and options.
#   tests/windows_exe_test.sh TAVIK_EXE LINUX_TAVIK
set -uo pipefail

exe=$(realpath "$1")
host=$(realpath "$2")
corpus=$(cd "$(dirname "$0")" && pwd)/fixtures/corpus
work=$(dirname "$exe")/wine-test
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
# Creating a prefix sometimes fails on a loaded machine ("could not load
# kernel32.dll") and works at once on a second try with a fresh prefix.
boot() { wineboot --init >"$work/wineboot.log" 2>&1; }
if ! boot; then
  wineserver --kill 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  boot || { cat "$work/wineboot.log"; echo "windows: 0 passed, 1 failed"; exit 1; }
fi
# One server for the whole run instead of one per program start.
wineserver --persistent
trap 'wineserver --kill' EXIT

drive=$WINEPREFIX/drive_c
progdir="$drive/Program Files/Tavik"    # C:\Program Files\Tavik
data=$drive/data                        # C:\data
share=$work/share                       # \\server\share
mkdir -p "$progdir/sub" "$data" "$drive/données" "$share" "$WINEPREFIX/dosdevices/unc/server"
ln -s "$share" "$WINEPREFIX/dosdevices/unc/server/share"
cp "$exe" "$progdir/tavik.exe"
tavik='C:\Program Files\Tavik\tavik.exe'

# The Linux program's output for each chunk, plain and with /DEBUG.
ref=$work/ref
mkdir -p "$ref"
for name in basics functions control loops; do
  cp "$corpus/$name.luac" "$ref/$name.luac"
  "$host" "$ref/$name.luac" && mv "$ref/$name.luac.Tavik" "$ref/$name.txt"
  "$host" /DEBUG "$ref/$name.luac" && mv "$ref/$name.luac.Tavik" "$ref/$name.debug.txt"
done

passed=0
failed=0
fail() {
  echo "FAIL: $case_name: $*"
  failed=$((failed + 1))
  case_ok=0
}
begin() {
  case_name=$1
  case_ok=1
}
end() {
  if ((case_ok)); then passed=$((passed + 1)); fi
}

# run UNIX_CWD ARG...: runs tavik.exe there; sets $status, output in $work/out and $work/err.
# $stdin names its standard input (default /dev/null).
run() {
  local cwd=$1
  shift
  (cd "$cwd" && wine "$tavik" "$@" >"$work/out" 2>"$work/err" <"${stdin:-/dev/null}")
  status=$?
}
# The same command line given to the Linux program, with the line ends that
# are the Windows program's own: sets $host_status, output in $work/host-out and -err.
run_host() {
  local cwd=$1
  shift
  (cd "$cwd" && "$host" --eol=crlf "$@" >"$work/host-out" 2>"$work/host-err" <"${stdin:-/dev/null}")
  host_status=$?
}
expect_same_bytes() {
  local file=$1 expected=$2
  if [[ ! -f $file ]]; then
    fail "no output file $file"
  elif ! cmp -s "$file" "$expected"; then
    fail "$file differs from $expected"
  fi
}
expect_status() {
  ((status == $1)) || fail "exit status $status, expected $1; stderr: $(head -c 300 "$work/err")"
}
# The date line (the second) is the only one that may differ.
expect_text() {
  local file=$1 expected=$2
  if [[ ! -f $file ]]; then
    fail "no output file $file"
  elif ! cmp -s <(sed 2d "$file") <(sed 2d "$expected"); then
    fail "$file differs from $(basename "$expected")"
  fi
}
expect_err() {
  local expected=$1 got
  got=$(cat "$work/err")
  [[ $got == "$expected" ]] || fail "stderr was '$got', expected '$expected'"
}
expect_err_prefix() {
  local expected=$1 got
  got=$(cat "$work/err")
  [[ $got == "$expected"* && $got != *$'\n'* ]] || fail "stderr was '$got', expected one line starting '$expected'"
}

# Absolute names: each form is used as written, and the output goes beside it.
cp "$corpus/basics.luac" "$data/basics.luac"
cp "$corpus/functions.luac" "$data/functions.luac"
cp "$corpus/functions.luac" "$share/functions.luac"
cp "$corpus/loops.luac" "$data/loops.luac"
absolute_cases=(
  'C:\data\basics.luac|'"$data/basics.luac.Tavik"'|basics'
  'c:/data/functions.luac|'"$data/functions.luac.Tavik"'|functions'
  '\\server\share\functions.luac|'"$share/functions.luac.Tavik"'|functions'
  '\\?\C:\data\loops.luac|'"$data/loops.luac.Tavik"'|loops'
)
for entry in "${absolute_cases[@]}"; do
  IFS='|' read -r name output chunk <<<"$entry"
  begin "absolute name $name"
  run "$work" "$name"
  expect_status 0
  expect_text "$output" "$ref/$chunk.txt"
  end
done

begin "the date line honours SOURCE_DATE_EPOCH, in UTC, in the user's format"
export SOURCE_DATE_EPOCH=1700000000
run "$work" 'C:\data\basics.luac'
unset SOURCE_DATE_EPOCH
expect_status 0
line=$(sed -n '2{s/\r$//;p}' "$data/basics.luac.Tavik")
[[ $line =~ ^--\ 11/14/(20)?23\ (10:13:20\ PM|22:13:20)$ ]] || fail "date line '$line'"
end

# Relative names are taken from the executable's directory; the current
# directory holds a file of the same name that must not be read.
cp "$corpus/control.luac" "$progdir/control.luac"
cp "$corpus/loops.luac" "$progdir/sub/loops.luac"
mkdir -p "$data/sub"
printf 'not a chunk\n' >"$data/control.luac"
printf 'not a chunk\n' >"$data/sub/loops.luac"
relative_cases=(
  'control.luac|'"$progdir/control.luac.Tavik"'|control'
  'sub\loops.luac|'"$progdir/sub/loops.luac.Tavik"'|loops'
  '\sub\loops.luac|'"$progdir/sub/loops.luac.Tavik"'|loops'
  'sub/loops.luac|'"$progdir/sub/loops.luac.Tavik"'|loops'
)
for entry in "${relative_cases[@]}"; do
  IFS='|' read -r name output chunk <<<"$entry"
  begin "relative name $name"
  rm -f "$output"
  run "$data" "$name"
  expect_status 0
  expect_text "$output" "$ref/$chunk.txt"
  end
done

begin "a relative name that is only in the current directory"
run "$data" "basics.luac"
expect_status 4
expect_err_prefix 'cannot open C:\Program Files\Tavik\basics.luac: '
end

# Options in any letter case, before or after the name.
option_cases=(
  '/DEBUG|C:\data\basics.luac|'"$data/basics.luac.Tavik"'|basics.debug'
  'C:\data\functions.luac|-debug|'"$data/functions.luac.Tavik"'|functions.debug'
)
for entry in "${option_cases[@]}"; do
  IFS='|' read -r first second output chunk <<<"$entry"
  begin "options $first $second"
  run "$work" "$first" "$second"
  expect_status 0
  expect_text "$output" "$ref/$chunk.txt"
  end
done

for option in /O -o; do
  begin "$option replaces the input"
  cp "$corpus/basics.luac" "$data/over.luac"
  rm -f "$data/over.luac.Tavik"
  run "$work" "$option" 'C:\data\over.luac'
  expect_status 0
  expect_text "$data/over.luac" "$ref/basics.txt"
  [[ ! -e $data/over.luac.Tavik ]] || fail "over.luac.Tavik was written"
  end
done

begin "/O with /debug on a name outside ASCII"
cp "$corpus/functions.luac" "$drive/données/日本語 ü.luac"
run "$work" /o /Debug 'C:\données\日本語 ü.luac'
expect_status 0
expect_text "$drive/données/日本語 ü.luac" "$ref/functions.debug.txt"
end

begin "a name outside ASCII"
cp "$corpus/basics.luac" "$drive/données/Ünïcødé – 名前.luac"
run "$work" 'C:\données\Ünïcødé – 名前.luac'
expect_status 0
expect_text "$drive/données/Ünïcødé – 名前.luac.Tavik" "$ref/basics.txt"
end

begin "a missing name outside ASCII is reported in UTF-8"
run "$work" 'C:\données\nö.luac'
expect_status 4
expect_err_prefix 'cannot open C:\données\nö.luac: '
end

begin "a file that is not a chunk leaves the old output alone"
printf 'print("source, not a chunk")\n' >"$data/broken.luac"
printf 'keep me' >"$data/broken.luac.Tavik"
run "$work" 'C:\data\broken.luac'
expect_status 2
expect_err 'C:\data\broken.luac is not a binary/compiled Lua file !'
[[ $(cat "$data/broken.luac.Tavik") == "keep me" ]] || fail "broken.luac.Tavik was changed"
end

begin "a directory is refused"
run "$work" 'C:\data'
expect_status 4
expect_err_prefix 'cannot open C:\data: '
end

begin "no file name shows the usage"
run "$work"
expect_status 64
grep -q '^Tavik  <filename>' "$work/err" || fail "no usage text on stderr"
end

# The GNU form: operands relative to the current directory, standard input
# and output, directory trees, several jobs. With --no-date the texts are the
# Linux program's byte for byte.
gnu=$drive/gnu        # C:\gnu, the current directory of these runs
gnuref=$work/gnu-ref  # the same files for the Linux program
for dir in "$gnu" "$gnuref"; do
  mkdir -p "$dir/tree/sub/deeper"
  cp "$corpus/basics.luac" "$dir/basics.luac"
  cp "$corpus/loops.luac" "$dir/loops.luac"
  cp "$corpus/basics.luac" "$dir/tree/basics.luac"
  cp "$corpus/functions.luac" "$dir/tree/sub/ünï.luac"
  cp "$corpus/control.luac" "$dir/tree/sub/deeper/名前.chunk"
  printf 'notes, not a chunk\n' >"$dir/tree/notes.txt"
  printf 'not a chunk\n' >"$dir/broken.luac"
done

stdout_cases=(
  '-c --no-date loops.luac'
  '--stdout --no-date --debug basics.luac loops.luac'
  '--stdout --no-date --eol=lf basics.luac'
)
for entry in "${stdout_cases[@]}"; do
  read -r -a args <<<"$entry"
  begin "standard output: $entry"
  run "$gnu" "${args[@]}"
  run_host "$gnuref" "${args[@]}"
  expect_status 0
  ((host_status == 0)) || fail "the Linux program gave status $host_status"
  expect_same_bytes "$work/out" "$work/host-out"
  end
done

begin "standard input to standard output keeps every byte (the chunk holds ^Z and CR LF bytes)"
stdin=$corpus/loops.luac run "$gnu" --no-date -
stdin=$corpus/loops.luac run_host "$gnuref" --no-date -
expect_status 0
expect_same_bytes "$work/out" "$work/host-out"
end

begin "absolute and UNC operands in the GNU form"
run "$data" -c --no-date 'C:\gnu\basics.luac' '\\server\share\functions.luac'
run_host "$gnuref" -c --no-date basics.luac "$corpus/functions.luac"
expect_status 0
expect_same_bytes "$work/out" "$work/host-out"
end

for jobs in 1 8; do
  begin "a directory tree with names outside ASCII into --output-dir, $jobs jobs"
  run "$gnu" --no-date --quiet --jobs "$jobs" --output-dir "out$jobs" -- tree
  run_host "$gnuref" --no-date --quiet --jobs "$jobs" --output-dir "out$jobs" -- tree
  expect_status 0
  for name in basics.luac sub/ünï.luac sub/deeper/名前.chunk; do
    expect_same_bytes "$gnu/out$jobs/$name.Tavik" "$gnuref/out$jobs/$name.Tavik"
  done
  [[ ! -e $gnu/out$jobs/notes.txt.Tavik ]] || fail "notes.txt was decompiled"
  [[ ! -s $work/err ]] || fail "--quiet printed: $(cat "$work/err")"
  end
done

begin "--in-place replaces the input with the Linux program's bytes"
cp "$corpus/functions.luac" "$gnu/inplace.luac"
cp "$corpus/functions.luac" "$gnuref/inplace.luac"
run "$gnu" --in-place --no-date inplace.luac
run_host "$gnuref" --in-place --no-date inplace.luac
expect_status 0
expect_same_bytes "$gnu/inplace.luac" "$gnuref/inplace.luac"
end

begin "a mixed batch: the Linux program's status, and each failure names its file"
rm -f "$gnu"/*.Tavik "$gnuref"/*.Tavik
run "$gnu" --no-date basics.luac broken.luac missing.luac
run_host "$gnuref" --no-date basics.luac broken.luac missing.luac
((status == host_status && status != 0)) || fail "status $status, the Linux program's $host_status"
grep -qx 'tavik: broken.luac: not a binary/compiled Lua file !' "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q '^tavik: missing.luac: cannot open: ' "$work/err" || fail "stderr: $(cat "$work/err")"
expect_same_bytes "$gnu/basics.luac.Tavik" "$gnuref/basics.luac.Tavik"
end

begin "an unknown option"
run "$gnu" --bogus basics.luac
expect_status 64
grep -q -- '--help' "$work/err" || fail "no hint to use --help: $(cat "$work/err")"
end

begin "--help lists the options of both forms"
run "$gnu" --help
expect_status 0
grep -q -- '--output-dir' "$work/out" && grep -q '/DEBUG' "$work/out" || fail "help: $(head -c 300 "$work/out")"
end

begin "no temporary files are left behind"
leftovers=$(find "$drive/data" "$progdir" "$drive/données" "$share" "$gnu" -name '.tavik-*')
[[ -z $leftovers ]] || fail "left: $leftovers"
end

begin "the program needs no DLL beside it"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | ws2_32.dll) ;;
    *) fail "imports $dll" ;;
  esac
done
end

echo "windows: $passed passed, $failed failed"
((failed == 0))
