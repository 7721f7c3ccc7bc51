#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# fuzz.sh SECONDS: fuzzes every target under fuzz/ for SECONDS each (two at a
# time; FUZZ_JOBS changes that), keeping the corpora between runs in
# $FUZZ_CORPUS (default ~/.cache/vantrel-fuzz), outside the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -ne 1 ]]; then
  echo "usage: $0 SECONDS" >&2
  exit 2
fi
exec fuzz/run.sh build-fuzz "$1" "${FUZZ_CORPUS:-$HOME/.cache/vantrel-fuzz}"
