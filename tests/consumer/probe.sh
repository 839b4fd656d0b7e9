#!/usr/bin/env bash
# A program of a game team's own (probe/), built against the installed package only, run on
# an APK packed with the installed aot-pack:
#   probe.sh PREFIX PROBE_SOURCES WORK
# Exits non-zero when the build, the packing or any of the probe's closes fails.
set -euo pipefail
prefix=$1 probe=$2 work=$3
export PATH=$prefix/bin:$PATH
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cmake -S "$probe" -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
    >build.log || { cat build.log; exit 1; }
cmake --build build -j "${AOT_JOBS:-4}" >>build.log || { cat build.log; exit 1; }

mkdir -p stage/Probe package/assets/AssetbundlesCache package/builtin
echo '{"name": "ProbePanel"}' >stage/Probe/Panel.prefab
echo 'a note that nobody keeps' >stage/Probe/Note.txt
aot-pack bundle package/assets/AssetbundlesCache/resprefab_probe --name resprefab_probe \
    --from stage >/dev/null
printf '%s\n' 'probe/panel|resprefab_probe|Probe/Panel.prefab' \
    'probe/note|resprefab_probe|Probe/Note.txt' >package/assets/HybridCLRPrefabMapping.txt
aot-pack apk probe.apk --assets package/assets --builtin package/builtin 2>/dev/null >/dev/null

build/keep_objects_probe probe.apk files | tee probe.log | grep -v '^\['
