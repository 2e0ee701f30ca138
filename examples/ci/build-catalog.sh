#!/usr/bin/env bash
# Builds a schema catalog for CI from CustomResourceDefinitions, with crdforge:
#
#   build-catalog.sh CATALOG INPUT...            definitions from files and URLs
#   build-catalog.sh CATALOG --from COMMAND...   definitions that a command prints:
#                                                kubectl get crd -o yaml, helm show crds
#
# One folder per API group, one file per kind and version (CATALOG/GROUP/KIND_VERSION.json,
# in lower case), schemas that judge resources as the API server does. Any fault fails
# the run (STRICT_RUN): an input that yields no schema, a definition without one, two
# definitions that want one file, and a COMMAND that fails, such as kubectl without a
# cluster. CRDFORGE names the program when it is not on the PATH.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: build-catalog.sh CATALOG INPUT... | build-catalog.sh CATALOG --from COMMAND..." >&2
  exit 2
fi
catalog=$1
shift
crdforge=${CRDFORGE:-crdforge}
# The run below starts in the catalog, so a program named by its path is found from here.
case $crdforge in */*) crdforge=$(realpath -- "$crdforge") ;; esac
mkdir -p -- "$catalog"
export FILENAME_FORMAT='{fullgroup}/{kind}_{version}' CREATE_DIRECTORIES=1 \
  KUBERNETES_SEMANTICS=1 STRICT_RUN=1

if [ "$1" = --from ]; then
  shift
  # pipefail: the command's failure is the pipe's, even when crdforge wrote what it got.
  if ! "$@" | (cd -- "$catalog" && "$crdforge" /dev/stdin); then
    echo "build-catalog.sh: '$*' or crdforge failed; $catalog is not complete" >&2
    exit 1
  fi
  exit 0
fi

# crdforge writes into the folder it runs in, so every local input is named from there;
# a name that starts with "http" gets a ./ in front, or it would be fetched as a URL.
inputs=()
for input in "$@"; do
  case $input in
    http://* | https://*) inputs+=("$input") ;;
    *)
      input=$(realpath -m --relative-to="$catalog" -- "$input")
      case $input in http*) input=./$input ;; esac
      inputs+=("$input")
      ;;
  esac
done
cd -- "$catalog"
exec "$crdforge" "${inputs[@]}"
