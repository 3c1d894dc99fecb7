#!/bin/bash
# One batch as a Slurm job array: array task K of N runs shard K/N of the same imgconv command, and
# together the tasks write exactly the files of one run.
#
#   sbatch --array=0-15 examples/slurm-array.sbatch --to jpg --out /data/web /data/photos
#
# Arguments are imgconv's. The nodes must see the inputs and the output folder under the same paths.
# The array must count up by one (0-15 or 1-16, not 0-15:2); "%4" after it caps the tasks running at
# once. A task that is preempted or requeued starts again with --skip-existing and converts only what
# its earlier start left; imgconv ends on Slurm's SIGTERM without leaving partial files.
#SBATCH --job-name=imgconv
#SBATCH --array=0-3
#SBATCH --requeue
#SBATCH --output=imgconv-%A_%a.log
set -euo pipefail
task=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
jobs=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then jobs=(--jobs "$SLURM_CPUS_PER_TASK"); fi
exec "${IMGCONV:-imgconv}" "${jobs[@]}" --shard "$task/$SLURM_ARRAY_TASK_COUNT" --skip-existing "$@"
