#!/usr/bin/env bash
# The README's nginx recipe ("Serving it"), as written there, for a release inside a folder
# that only its owner may enter (a home folder of mode 700):
#   nginx_recipe.sh README WORK
# Every part of a release answers 200 with the Cache-Control its paragraph asks for.
set -euo pipefail
readme=$1 work=$2
rm -rf "$work"
mkdir -p "$work/home"
chmod 700 "$work/home"
cd "$work/home"
mkdir -p www/files www/signatures
echo '{"format":1}' >www/catalog.json
echo file >www/files/aaaa
echo sig >www/signatures/bbbb.sig

# The heredoc of the recipe, with its /tmp paths and port moved into this test's own.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
recipe=$(awk '/^    cat > \/tmp\/www.conf <<EOF$/ { on = 1 } on { sub(/^    /, ""); print } on && /^EOF$/ { exit }' "$readme")
[ -n "$recipe" ] || { echo "no nginx recipe in $readme"; exit 1; }
recipe=${recipe//\/tmp\//$work\/}
recipe=${recipe//127.0.0.1:8080/127.0.0.1:$port}
eval "$recipe"
nginx -p "$work" -c "$work/www.conf" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT

python3 - "$port" <<'PY'
import sys, time, urllib.request, urllib.error
port = sys.argv[1]
want = {
    "/catalog.json": "no-cache",
    "/files/aaaa": "public, max-age=31536000, immutable",
    "/signatures/bbbb.sig": "public, max-age=31536000, immutable",
}
for attempt in range(100):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{port}/catalog.json", timeout=5)
        break
    except urllib.error.HTTPError:
        break
    except OSError:
        time.sleep(0.05)
failed = False
for path, cache in want.items():
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as reply:
            got = reply.headers.get("Cache-Control")
            print(path, reply.status, got)
            failed |= got != cache
    except urllib.error.HTTPError as error:
        print(path, error.code)
        failed = True
sys.exit(1 if failed else 0)
PY
