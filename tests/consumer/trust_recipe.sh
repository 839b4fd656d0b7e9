#!/usr/bin/env bash
# The README's root-of-trust recipe ("Trust: roles, rotation and lost keys"), as written there,
# with the installed tools, on a package and a release of its own:
#   trust_recipe.sh README PREFIX WORK
# The package pins the root, the release is signed under it and publishes it, and both read
# back as the recipe says.
set -euo pipefail
readme=$1 prefix=$2 work=$3
# A cross build's tools run through the emulator (AOT_EMULATOR, its words).
read -r -a emulator <<<"${AOT_EMULATOR:-}"
aot-pack() { "${emulator[@]}" "$prefix/bin/aot-pack" "$@"; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# What the recipe takes as made before it: the other keys its comment names, a package, a release.
for key in root2 release game; do
    aot-pack keygen keys/$key.key keys/$key.pub >/dev/null
done
mkdir -p package/assets/AssetbundlesCache package/builtin release/AssetbundlesCache stage/levels
printf 'forest' >stage/levels/levels.txt
aot-pack bundle release/AssetbundlesCache/resprefab_levels --name resprefab_levels --from stage >/dev/null

# The indented block that begins with the root key's keygen, up to its first blank line.
recipe=$(awk '/^    aot-pack keygen keys\/root.key / { on = 1 } on && /^$/ { exit } on { sub(/^    /, ""); print }' "$readme")
[ -n "$recipe" ] || { echo "no root-of-trust recipe in $readme"; exit 1; }
eval "$recipe"

[ -f www/root/1.json ] || { echo "the release did not publish root 1"; exit 1; }
cmp -s roots/1.json www/root/1.json || { echo "the published root is not the recipe's"; exit 1; }
aot-pack list game.apk | grep -q 'builtin/root.json' || { echo "the package pins no root"; exit 1; }
aot-pack list roots/1.json | tee root-listing.txt | grep -qx 'root 1' ||
    { echo "aot-pack list does not show root 1"; exit 1; }
grep -q '"root": *1' www/signatures/*.sig || { echo "the signature file names no root 1"; exit 1; }
echo "trust recipe: root 1 pinned in game.apk, release 1.1 signed under it"
