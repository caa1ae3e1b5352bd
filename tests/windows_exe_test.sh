#!/usr/bin/env bash
# End-to-end tests of tavik.exe under wine: the path rules of the first form
# (drive letters, either slash, UNC names, names beside the executable and
# not in the current directory), /O and /DEBUG, names outside ASCII,
# failures that leave files alone, and that the program is one static file.
# Every decompiled text is compared with what the Linux program writes for
# the same chunk and options.
#   tests/windows_exe_test.sh TAVIK_EXE LINUX_TAVIK
set -uo pipefail

exe=$(realpath "$1")
host=$(realpath "$2")
corpus=$(cd "$(dirname "$0")" && pwd)/fixtures/corpus
work=$(dirname "$exe")/wine-test
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "windows: 0 passed, 1 failed"; exit 1; }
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
run() {
  local cwd=$1
  shift
  (cd "$cwd" && wine "$tavik" "$@" >"$work/out" 2>"$work/err" </dev/null)
  status=$?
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
grep -q '^Tavik  <filename>' "$work/out" || fail "no usage text on stdout"
end

begin "no temporary files are left behind"
leftovers=$(find "$drive/data" "$progdir" "$drive/données" "$share" -name '.tavik-*')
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
