#!/usr/bin/env bash
# Copies the first 64 lines of Go's Ed25519 test vectors (RFC 8032's suite as
# crypto/ed25519/testdata/sign.input.gz ships them; Debian: golang-1.19-src)
# into the update library's test data. The tests need only the copy.
set -euo pipefail
src=${1:-/usr/share/go-1.19/src/crypto/ed25519/testdata/sign.input.gz}
out="$(dirname "$0")/../../velk/internal/update/testdata/ed25519_vectors.txt"
zcat "$src" | head -n 64 > "$out"
echo "wrote $out"
