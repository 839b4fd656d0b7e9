#!/usr/bin/env bash
# The README's "Your own game", step by step, with only the installed package:
#   walkthrough.sh PREFIX GAME_SOURCES WORK [cmake options for the game]
# (-DAOT_BOOT_SOURCE_DIR=... builds the module against the project's sources instead.)
# Makes the game's key, builds its module, packs its bundles and APK, lints it and boots it.
# Exits non-zero at the first step that fails, or when the boot misses the main scene.
set -euo pipefail
prefix=$1 game=$2 work=$3
shift 3
export PATH=$prefix/bin:$PATH
# A cross build's tools run through the emulator (AOT_EMULATOR, its words), and get its time
# scale on their limits; natively both are left out.
read -r -a emulator <<<"${AOT_EMULATOR:-}"
scale=1
[ ${#emulator[@]} -eq 0 ] || scale=${AOT_EMULATOR_TIME_SCALE:-1}
aot-pack() { "${emulator[@]}" "$prefix/bin/aot-pack" "$@"; }
aot-player() { "${emulator[@]}" "$prefix/bin/aot-player" "$@"; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
step() { echo "== $*"; }

step "1. the game's own signing key pair (once; keep game.key out of the package and the sources)"
aot-pack keygen keys/game.key keys/game.pub

step "2. the hot-update module, built and signed against the installed package"
# Without the update component until step 10 adds it.
cmake -S "$game" -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
    -DGAME_KEY="$PWD/keys/game.key" -DMY_GAME_UPDATES=OFF -DMY_GAME_BUILD=1 "$@" >build.log || { cat build.log; exit 1; }
cmake --build build -j "${AOT_JOBS:-4}" >>build.log || { cat build.log; exit 1; }

# README step 7, the package: it starts from a clean stage, so running it again in the same
# folder gives the same APK, byte for byte.
package() {
    rm -rf stage package
    step "3. the hotupdate bundle: the module and its symbols as raw data"
    mkdir -p stage/hotupdate
    cp build/module/Assembly-CSharp.dll stage/hotupdate/Assembly-CSharp.dll.bytes
    cp build/module/Assembly-CSharp.pdb stage/hotupdate/Assembly-CSharp.pdb.bytes
    aot-pack bundle package/assets/AssetbundlesCache/hotupdate --name hotupdate --from stage/hotupdate

    step "4. one bundle per folder of content: scenes_core with the main scene, the resource bundles"
    # Pictures are PNG in the sources and the engine's texture format in a bundle.
    cp -r "$game"/content/bundles stage/bundles
    aot-pack texture "$game"/content/art/Logo.png stage/bundles/resprefab_ui_login/ui_root_login/Logo.tex
    for dir in stage/bundles/*/; do
        name=$(basename "$dir")
        aot-pack bundle "package/assets/AssetbundlesCache/$name" --name "$name" --from "$dir"
    done

    step "5. metadata images of the precompiled libraries, and their file list"
    for lib in aot_core aot_engine aot_java; do
        aot-pack metadata --name $lib "$prefix/lib/lib$lib.so" package/assets/AOTMetadata/$lib.dll.bytes
        echo "$lib.dll.bytes" >>package/assets/AOTMetadata/filelist.txt
    done

    step "6. the mapping file and the built-in content (the boot scene first in scenes.txt)"
    cp "$game"/content/assets/HybridCLRPrefabMapping.txt package/assets/
    cp -r "$game"/content/builtin package/builtin

    step "7. the APK"
    aot-pack apk game.apk --assets package/assets --builtin package/builtin
    aot-pack list game.apk
}
package
first=$(sha256sum game.apk)
step "7 again: the same package from the same sources"
package >/dev/null
[ "$(sha256sum game.apk)" = "$first" ] || { echo "a second run of step 7 made another APK"; exit 1; }

step "8. the check before shipping: no errors (warnings name what the game may still want)"
aot-pack check game.apk --trusted-key keys/game.pub

step "9. boot it as a phone would, trusting the game's public key"
aot-player run --app game.apk --persistent files --trusted-key keys/game.pub \
    --log plain --max-seconds $((20 * scale)) | tee boot.log
grep -q -x 'I \[I\] .* : my_game in SceneHome: panel LoginPanel, levels forest,desert,castle, logo 4x2' boot.log

step "9 again, with an update URL, for a game that never checks for updates: the player says so"
aot-player run --app game.apk --persistent files-url --trusted-key keys/game.pub --log plain \
    --until main-scene --update-url http://127.0.0.1:9 2>&1 | tee boot-url.log
grep -q -F 'W [aot-player] --update-url was given but the game never checked for an update (add the update component to its main scene)' boot-url.log

step "10. Hot updates for your game: the update component in the main scene, and a release"
cmake -S "$game" -B build -DMY_GAME_UPDATES=ON >>build.log || { cat build.log; exit 1; }
cmake --build build -j "${AOT_JOBS:-4}" >>build.log || { cat build.log; exit 1; }
package >/dev/null
aot-pack check game.apk --trusted-key keys/game.pub >/dev/null
# A release of one bundle, the levels with one more, served by nginx as the README serves it.
rm -rf release www
mkdir -p stage/release/levels release/AssetbundlesCache
printf 'forest,desert,castle,swamp' >stage/release/levels/levels.txt
aot-pack bundle release/AssetbundlesCache/resprefab_levels --name resprefab_levels --from stage/release
aot-pack release --from release --version 1.1 --key keys/game.key --out www
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >www.conf <<EOF
daemon off; pid $PWD/www.pid; error_log $PWD/www.err;
events {}
http {
    access_log off;
    server {
        listen 127.0.0.1:$port;
        root $PWD/www;
        location = /catalog.json { add_header Cache-Control "no-cache"; }
        location /files/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
        location /signatures/ { add_header Cache-Control "public, max-age=31536000, immutable"; }
    }
}
EOF
nginx -p "$PWD" -c "$PWD/www.conf" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
python3 - "$port" <<'PY'
import socket, sys, time
for _ in range(200):
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit("nginx did not start")
PY
aot-player run --app game.apk --persistent files-update --trusted-key keys/game.pub --log plain \
    --max-seconds $((20 * scale)) --update-url "http://127.0.0.1:$port" 2>&1 | tee boot-update.log
# Installed and applied in place; the second boot checks again, finds it current and shows the
# new levels, with no error and no warning that the first boot did not give, but the metadata
# a restart supplies again.
python3 - boot-update.log <<'PY'
import sys
text = open(sys.argv[1]).read()
boot2 = text.find("[aot-player] boot 2 begins")
first, second = (text[:boot2], text[boot2:]) if boot2 >= 0 else (text, "")
problems = []
if boot2 < 0:
    problems.append("no in-place restart")
if "my_game update: installed, release 1.1" not in first:
    problems.append("the first boot did not report release 1.1 installed")
if "my_game update: up to date, release 1.1" not in second:
    problems.append("the second boot did not report release 1.1 current")
if "levels forest,desert,castle,swamp, logo 4x2" not in second:
    problems.append("the second boot did not show the release's levels")
problems += [f"error: {line}" for line in text.splitlines() if line.startswith("E ")]
warned = {line for line in first.splitlines() if line.startswith("W ")}
problems += [f"new warning: {line}" for line in second.splitlines()
             if line.startswith("W ") and line not in warned and "ALREADY_SUPPLIED" not in line]
for problem in problems:
    print("walkthrough:", problem)
sys.exit(1 if problems else 0)
PY

step "11. A code release: a new build of the module, answered by a restart of the app"
cmake -S "$game" -B build -DMY_GAME_BUILD=2 >>build.log || { cat build.log; exit 1; }
cmake --build build -j "${AOT_JOBS:-4}" >>build.log || { cat build.log; exit 1; }
rm -rf stage/code
mkdir -p stage/code
cp build/module/Assembly-CSharp.dll stage/code/Assembly-CSharp.dll.bytes
cp build/module/Assembly-CSharp.pdb stage/code/Assembly-CSharp.pdb.bytes
aot-pack bundle release/AssetbundlesCache/hotupdate --name hotupdate --from stage/code
aot-pack release --from release --version 1.2 --key keys/game.key --out www
aot-player run --app game.apk --persistent files-update --trusted-key keys/game.pub --log plain \
    --max-seconds $((20 * scale)) --update-url "http://127.0.0.1:$port" 2>&1 | tee boot-code.log
# Build 1 installs release 1.2 and asks for a restart; the new process boots build 2, which
# finds itself current; no error in either.
python3 - boot-code.log <<'PY'
import sys
text = open(sys.argv[1]).read()
relaunch = text.find("[aot-player] relaunching")
first, second = (text[:relaunch], text[relaunch:]) if relaunch >= 0 else (text, "")
problems = []
if relaunch < 0:
    problems.append("no relaunch for the code release")
if "my_game build 1" not in first or "my_game update: installed, release 1.2" not in first:
    problems.append("build 1 did not install release 1.2")
if "my_game build 2" not in second or "my_game update: up to date, release 1.2" not in second:
    problems.append("the relaunched game is not build 2 on release 1.2")
if "levels forest,desert,castle,swamp, logo 4x2" not in second:
    problems.append("the relaunched game lost the release's levels")
problems += [f"error: {line}" for line in text.splitlines() if line.startswith("E ")]
for problem in problems:
    print("walkthrough:", problem)
sys.exit(1 if problems else 0)
PY
