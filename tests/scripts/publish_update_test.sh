#!/usr/bin/env bash
# scripts/publish-update against a small build folder of its own: the key pair made on first use,
# a package of exactly the files beside the executable with their modes, a manifest whose
# signature Debian's minisign accepts with the published public key, and refusals that leave the
# published update as it was.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
publish="$root/scripts/publish-update"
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

case "$(uname -m)" in aarch64 | arm64) arch=aarch64 ;; *) arch=x86_64 ;; esac
build="$scratch/build"
data="$scratch/data"
key="$scratch/keys/update.key"
manifest="$data/updates/update/linux-$arch.json"
mkdir -p "$build/skills/site-audit" "$build/tests"
printf '#!/bin/sh\necho orvanta\n' >"$build/orvanta"
printf 'window module\n' >"$build/orvanta-window.so"
printf '#!/bin/sh\necho agent\n' >"$build/orvanta-agent"
chmod 755 "$build/orvanta" "$build/orvanta-agent"
chmod 644 "$build/orvanta-window.so"
printf 'audit skill\n' >"$build/skills/site-audit/SKILL.md"
printf 'shared notes\n' >"$scratch/notes.md"
ln -s "$scratch/notes.md" "$build/skills/site-audit/notes.md"
# Build leftovers that are no part of an installation.
printf 'x' >"$build/orvanta-backend"
printf 'x' >"$build/tests/tests_shell"

"$publish" --version 0.2.0 --notes 'Faster “sessions”' --origin http://127.0.0.1:41234 --from "$build" "$key" "$data" \
  >"$scratch/first.log" 2>&1
check "the first publication succeeds" pass $?
[ -f "$key" ] && [ -f "$data/update-key.pub" ]
check "it makes the key pair: the secret key where asked, the public key in the data folder" pass $?
[ "$(stat -c %a "$key")" = 600 ]
check "the secret key is readable by its owner only" pass $?

# The manifest and the package it names, checked by their readers' rules.
python3 - "$manifest" "$data" "$scratch/sig" "$arch" <<'PY' >"$scratch/manifest-check.log" 2>&1
import base64, json, os, stat, sys, zipfile
manifest_path, data, sig_out, arch = sys.argv[1:]
m = json.load(open(manifest_path))
assert m["version"] == "0.2.0", m
assert m["notes"] == "Faster “sessions”", m
assert m["pub_date"].endswith("Z"), m
entry = m["platforms"][f"linux-{arch}"]
name = f"orvanta-0.2.0-linux-{arch}.zip"
assert entry["url"] == f"http://127.0.0.1:41234/download/update/{name}", entry
open(sig_out, "wb").write(base64.b64decode(entry["signature"], validate=True))
with zipfile.ZipFile(os.path.join(data, "updates", "update", name)) as z:
    infos = {i.filename: i for i in z.infolist()}
    assert sorted(infos) == ["orvanta", "orvanta-agent", "orvanta-window.so",
                             "skills/site-audit/SKILL.md", "skills/site-audit/notes.md"], sorted(infos)
    modes = {n: i.external_attr >> 16 for n, i in infos.items()}
    assert all(stat.S_ISREG(mode) for mode in modes.values()), modes
    assert stat.S_IMODE(modes["orvanta"]) == 0o755 and stat.S_IMODE(modes["orvanta-window.so"]) == 0o644, modes
    assert z.read("skills/site-audit/notes.md") == b"shared notes\n"
    assert z.read("orvanta") == b"#!/bin/sh\necho orvanta\n"
PY
check "the manifest names the package by its address, with notes, date and signature" pass $?
minisign -Vq -p "$data/update-key.pub" -m "$data/updates/update/orvanta-0.2.0-linux-$arch.zip" -x "$scratch/sig" >/dev/null
check "minisign accepts the manifest's signature with the published public key" pass $?

# The same key again: a newer version replaces the manifest, and the key pair stays.
cp "$data/update-key.pub" "$scratch/pub-before"
"$publish" --version 0.3.0-rc.1 --origin http://127.0.0.1:41234 --from "$build" "$key" "$data" >"$scratch/second.log" 2>&1
check "a second publication with the same key succeeds" pass $?
cmp -s "$data/update-key.pub" "$scratch/pub-before" && grep -q '"version": "0.3.0-rc.1"' "$manifest" &&
  [ -f "$data/updates/update/orvanta-0.3.0-rc.1-linux-$arch.zip" ]
check "it keeps the public key and names the new package" pass $?

# Refusals: each leaves the published manifest and the key as they were.
cp "$manifest" "$scratch/manifest-before"
mkdir -p "$scratch/empty"
other_key="$scratch/other/update.key"
refusals=(
  "a secret key in the served folder|--version 0.4.0 --from $build $data/updates/update.key $data"
  "a secret key in the repository|--version 0.4.0 --from $build $root/update.key $data"
  "a new key pair beside another public key|--version 0.4.0 --from $build $other_key $data"
  "a version that isn't semantic|--version 0.4 --from $build $key $data"
  "a version that climbs out of the folder|--version ../0.4.0 --from $build $key $data"
  "http to another computer|--origin http://updates.example.com --version 0.4.0 --from $build $key $data"
  "an origin with a path|--origin https://updates.example.com/x --version 0.4.0 --from $build $key $data"
  "a build folder without orvanta|--version 0.4.0 --from $scratch/empty $key $data"
  "no secret key named|--version 0.4.0 --from $build"
)
for refusal in "${refusals[@]}"; do
  what="${refusal%%|*}"
  read -r -a args <<<"${refusal#*|}"
  "$publish" "${args[@]}" >"$scratch/refused.log" 2>&1
  status=$?
  check "refused: $what" fail $status
  cmp -s "$manifest" "$scratch/manifest-before" && cmp -s "$data/update-key.pub" "$scratch/pub-before" &&
    [ ! -e "$data/updates/update.key" ] && [ ! -e "$root/update.key" ] && [ ! -e "$other_key" ]
  check "nothing changed after: $what" pass $?
done

# A public key that isn't the secret key's: orvanta would refuse what is signed, so nothing goes out.
minisign -G -W -s "$scratch/stray.key" -p "$scratch/stray.pub" >/dev/null 2>&1
cp "$scratch/stray.pub" "$data/update-key.pub"
"$publish" --version 0.4.0 --from "$build" "$key" "$data" >"$scratch/mismatch.log" 2>&1
check "refused: a public key of another secret key" fail $?
cmp -s "$manifest" "$scratch/manifest-before" && grep -q "isn't the public key" "$scratch/mismatch.log"
check "the mismatch says why and publishes nothing" pass $?

exit $((failures > 0))
