#!/usr/bin/env bash
# The README's scripts tell the truth: scripts/build fails when a compile fails, and
# scripts/setup stops at once on a Node.js too old for the page's toolchain.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # name, expected (pass|fail), actual status
  if { [ "$2" = pass ] && [ "$3" -eq 0 ]; } || { [ "$2" = fail ] && [ "$3" -ne 0 ]; }; then
    echo "ok - $1"
  else
    echo "not ok - $1 (status $3)"
    failures=$((failures + 1))
  fi
}

# A scratch project built by the real scripts/build: a stand-in setup (nothing to install) and a
# one-file CMake project, first good, then broken.
mkdir -p "$scratch/proj/scripts"
cp "$root/scripts/build" "$scratch/proj/scripts/build"
printf '#!/usr/bin/env bash\nexit 0\n' >"$scratch/proj/scripts/setup"
chmod +x "$scratch/proj/scripts/setup" "$scratch/proj/scripts/build"
cat >"$scratch/proj/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES CXX)
add_executable(scratch main.cpp)
CMAKE
echo 'int main() { return 0; }' >"$scratch/proj/main.cpp"
"$scratch/proj/scripts/build" >"$scratch/good.log" 2>&1
check "build of a good source succeeds" pass $?
echo 'int main() { return not_declared; }' >"$scratch/proj/main.cpp"
"$scratch/proj/scripts/build" >"$scratch/bad.log" 2>&1
status=$?
check "build of a broken source fails" fail $status
grep -q "not_declared" "$scratch/bad.log"
check "the compiler's error is shown" pass $?

# setup with a Node.js older than 20.19 on PATH: one sentence, non-zero, npm never run. A copy in
# a scratch project with a lock file of its own, so the real page's packages are never touched.
mkdir -p "$scratch/bin" "$scratch/setup/scripts" "$scratch/setup/frontend"
cp "$root/scripts/setup" "$scratch/setup/scripts/setup"
echo '{}' >"$scratch/setup/frontend/package-lock.json"
for v in v18.19.0 v20.18.1 ""; do
  printf '#!/bin/sh\n[ -n "%s" ] && echo %s\n' "$v" "$v" >"$scratch/bin/node"
  printf '#!/bin/sh\ntouch "%s/npm-ran"; mkdir -p node_modules\n' "$scratch" >"$scratch/bin/npm"
  chmod +x "$scratch/bin/node" "$scratch/bin/npm"
  rm -f "$scratch/npm-ran"
  PATH="$scratch/bin:$PATH" "$scratch/setup/scripts/setup" >"$scratch/setup.log" 2>&1
  check "setup refuses Node.js '${v:-none}'" fail $?
  grep -q "needs Node.js 20.19 or newer" "$scratch/setup.log"
  check "setup says what is missing for '${v:-none}'" pass $?
  [ ! -e "$scratch/npm-ran" ]
  check "setup runs no npm with Node.js '${v:-none}'" pass $?
done
printf '#!/bin/sh\necho v20.19.0\n' >"$scratch/bin/node"
rm -f "$scratch/npm-ran"
PATH="$scratch/bin:$PATH" "$scratch/setup/scripts/setup" >"$scratch/setup.log" 2>&1
check "setup accepts Node.js 20.19.0" pass $?
[ -e "$scratch/npm-ran" ]
check "setup goes on to the page's packages with Node.js 20.19.0" pass $?

[ "$failures" -eq 0 ]
