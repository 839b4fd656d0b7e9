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
cmake -S "$game" -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
    -DGAME_KEY="$PWD/keys/game.key" "$@" >build.log || { cat build.log; exit 1; }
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

step "10. an update URL for a game that never checks for updates: the player says so"
aot-player run --app game.apk --persistent files-url --trusted-key keys/game.pub --log plain \
    --until main-scene --update-url http://127.0.0.1:9 2>&1 | tee boot-url.log
grep -q -F 'W [aot-player] --update-url was given but the game never checked for an update (add the update component to its main scene)' boot-url.log
