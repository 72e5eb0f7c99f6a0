#!/bin/sh

# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Peak memory of a large restore and backup against the local controller,
# against the archive's size. Usage: measure_memory.sh BUILD_DIR [MiB]
set -eu
build=${1:?build directory}
mib=${2:-256}
work=$(mktemp -d)
trap 'kill "$controller" 2>/dev/null; wait "$controller" 2>/dev/null; rm -rf "$work"' EXIT

# One TLS store whose default-cert entry carries the whole payload.
python3 - "$work/big.tar" "$mib" <<'PY'
import io, os, sys, tarfile
size = int(sys.argv[2]) << 20
with tarfile.open(sys.argv[1], "w", format=tarfile.USTAR_FORMAT) as tar:
    info = tarfile.TarInfo("tls/default/default-cert")
    info.size = size
    tar.addfile(info, io.BytesIO(os.urandom(size)))
PY

"$build/tools/devcontroller/velmora-devcontroller" --socket "$work/ctl.sock" >"$work/controller.log" &
controller=$!
while ! grep -q listening "$work/controller.log" 2>/dev/null; do sleep 0.1; done

payload=$(stat -c %s "$work/big.tar")
cd "$work"
for run in "restore --backup=big.tar" "backup --output=out"; do
  /usr/bin/time -f "%M %e" -o "$work/time" "$build/velctl" $run --socket="$work/ctl.sock" >/dev/null
  read -r kib seconds <"$work/time"
  awk -v r="${run%% *}" -v k="$kib" -v p="$payload" -v s="$seconds" \
    'BEGIN { printf "%-8s payload %d MiB  peak RSS %d MiB  ratio %.2f  %ss\n", r, p / 1048576, k / 1024, k * 1024 / p, s }'
done
python3 - <<'PY'
import tarfile
def payload(path):
    with tarfile.open(path) as tar:
        return tar.extractfile("tls/default/default-cert").read()
print("backup holds the restored payload" if payload("big.tar") == payload("out.tar") else "backup payload DIFFERS")
PY
