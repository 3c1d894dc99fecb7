#!/usr/bin/env bash
# One batch on several machines at once through GNU parallel: every job runs one shard of the same
# imgconv command, and together the shards write exactly the files of one run.
#
#   SHARDS=16 SSHLOGIN=4/node1,4/node2,2/: examples/parallel-shards.sh --to jpg --out /data/web /data/photos
#
# Arguments are imgconv's. The hosts must see the inputs and the output folder under the same paths
# (a shared file system) and have imgconv installed; the shards start in the current folder there.
#   SHARDS    parts the list is cut into (default 4); more parts than job slots balance the load
#   SSHLOGIN  parallel's --sshlogin: "N/host" runs N shards at once on host, ":" is this machine
#             (default ":"); give imgconv --jobs 1 when N is the host's core count
#   IMGCONV   the program on the hosts (default imgconv)
# Each shard runs with --skip-existing, so the same command started again after an interruption
# converts only what is missing. For very large trees, make the list once (find ... -print0 > list)
# and give --null --files-from list, which spares every shard the folder search.
set -euo pipefail
shards=${SHARDS:-4}
imgconv=${IMGCONV:-imgconv}
seq 0 $((shards - 1)) |
  parallel --will-cite --sshlogin "${SSHLOGIN:-:}" --jobs 100% --workdir . --tag -q \
    "$imgconv" --shard "{}/$shards" --skip-existing "$@"
