#!/usr/bin/env bash
# One sequence per array task, through the per-sequence step of tools/batch
# (the step tools/batch runs under GNU parallel).  Submit from the top of the
# source tree, with the array as long as the list of sequences:
#
#   sbatch --array=1-$(tools/batch --count ROOT) tools/batch-slurm.sh ROOT OUT [OPTION]...
#
# OPTIONs are those of tools/batch (--corvane BIN, --layout NAME, --no-refine,
# --kernels NAME).  Each task takes the sequence of its index in
# `tools/batch --list ROOT`, runs corvane with one thread per CPU of the task
# and writes OUT/NAME/log and OUT/NAME/status; finished sequences are
# skipped, so submitting the same array again redoes only the others.
# `tools/batch --summary ROOT OUT` reports the batch afterwards.
#SBATCH --job-name=corvane
#SBATCH --cpus-per-task=8
#SBATCH --mem=4G
#SBATCH --time=02:00:00
#SBATCH --output=slurm-%A_%a.out
set -eu
root=$1 out=$2
shift 2
# Slurm runs a copy of this script: the tree is where it was submitted from.
tree=${CORVANE_DIR:-${SLURM_SUBMIT_DIR:?submit from the top of the source tree or set CORVANE_DIR}}
exec "$tree/tools/batch" --step --index "${SLURM_ARRAY_TASK_ID:?run as an array job (sbatch --array)}" \
    -j "${SLURM_CPUS_PER_TASK:-1}" "$@" -- "$root" "$out"
