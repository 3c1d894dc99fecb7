#!/usr/bin/env bash
# examples/slurm-array.sbatch on a one-node Slurm cluster started here from Debian's slurm-wlm and
# munge: the four tasks of the array together write exactly the files of one run. The daemons run
# as root with a configuration, ports, key and state of their own in a temporary folder, and are
# stopped by their process ids when the test ends, also when it is killed.
# Usage: slurm_array_test.sh IMGCONV SOURCE_DIR
set -euo pipefail
imgconv=$1
src=$2
. "$src/tests/cluster/common.sh"
skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the one-node cluster runs its daemons as root"
for tool in munged slurmctld slurmd sbatch sinfo python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
done

tmp=$(mktemp -d)
chmod 755 "$tmp"  # munged wants its socket's folder open to every user
daemons=()
watchdog=
stop_daemons() {
  [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
  local p
  for p in "${daemons[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${daemons[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap stop_daemons EXIT
# A daemon that cannot start is a reason to skip; show why.
started() {
  local pid=$1 name=$2 log=$3
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then
    tail -20 "$log" || true
    skip "$name could not start on this machine"
  fi
}

mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool" "$tmp/logs"
chmod 700 "$tmp/munge"
head -c 1024 /dev/urandom > "$tmp/munge/munge.key"
chmod 600 "$tmp/munge/munge.key"
munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$tmp/munge/munge.sock" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" --log-file="$tmp/munge/munged.log" \
  > "$tmp/logs/munged.out" 2>&1 &
daemons+=($!)
started "$!" munged "$tmp/logs/munged.out"

read -r ctldPort slurmdPort < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
node=$(hostname -s)
cat > "$tmp/slurm.conf" <<CONF
ClusterName=imgconvtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctldPort
SlurmdPort=$slurmdPort
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/munge.sock
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$tmp/slurm.conf
slurmctld -D -i > "$tmp/logs/slurmctld.out" 2>&1 &
daemons+=($!)
started "$!" slurmctld "$tmp/logs/slurmctld.out"
slurmd -D > "$tmp/logs/slurmd.out" 2>&1 &
daemons+=($!)
started "$!" slurmd "$tmp/logs/slurmd.out"
# Should this script be killed, the daemons go with it.
(
  while kill -0 $$ 2>/dev/null; do sleep 2; done
  kill "${daemons[@]}" 2>/dev/null
) &
watchdog=$!

for _ in $(seq 60); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
  sleep 0.5
done
if [ "$(sinfo -h -o %t 2>/dev/null)" != idle ]; then
  tail -20 "$tmp/logs/slurmctld.out" "$tmp/logs/slurmd.out"
  echo "FAIL: the node did not become idle"
  exit 1
fi

mkdir "$tmp/work"
cd "$tmp/work"
make_tree in 40
"$imgconv" --quiet --jobs 1 --to png --out ref in
export IMGCONV=$imgconv
if ! timeout 300 sbatch --wait --quiet --array=0-3 --chdir="$tmp/work" --output="$tmp/logs/task-%a.log" \
  "$src/examples/slurm-array.sbatch" --jobs 1 --log-format json --to png --out out in; then
  tail -n 20 "$tmp"/logs/task-*.log "$tmp/logs/slurmd.out"
  echo "FAIL: the job array did not finish cleanly"
  exit 1
fi
same_files ref out
# Every task logged its own share, a quarter of the list, as JSON.
[ "$(cat "$tmp"/logs/task-*.log | grep -c '"status":"written"')" -eq 40 ]
echo "ok: four array tasks logged 40 written files"
