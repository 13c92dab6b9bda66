#!/usr/bin/env bash
# The main job end to end: installs what is missing, builds both stubs and the producer,
# packs the example files in examples/greetings with selfpack, runs the Linux package (and the
# Windows one under wine, when the Windows stub was built) in a scratch folder of its own, and
# lists what appeared there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

cmake -S . -B build "${SELFPACK_GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$SELFPACK_JOBS"

tool=build/bin/selfpack
scratch=build/example
rm -rf "$scratch"
mkdir -p "$scratch/linux"

echo
echo "== selfpack create --target linux -o $scratch/linux/greetings examples/greetings"
"$tool" create --target linux -o "$scratch/linux/greetings" examples/greetings
echo "== selfpack list -v $scratch/linux/greetings"
"$tool" list -v "$scratch/linux/greetings"
echo "== running $scratch/linux/greetings"
"$scratch/linux/greetings"
echo "== what appeared beside it"
ls -lR "$scratch/linux"
echo "== running the script that came in its folder"
"$scratch/linux/scripts/hello.sh"

if [ -f build/bin/selfpack-stub-windows.exe ]; then
  mkdir -p "$scratch/windows"
  # One locale, so that wine gives the non-ASCII name the same bytes on disk.
  wine_run=(env LC_ALL=C.UTF-8 WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all wine)
  "${wine_run[@]}" wineboot --init >/dev/null 2>&1
  echo
  echo "== selfpack create -o $scratch/windows/greetings.exe examples/greetings"
  "$tool" create -o "$scratch/windows/greetings.exe" examples/greetings
  echo "== running $scratch/windows/greetings.exe under wine"
  "${wine_run[@]}" "$scratch/windows/greetings.exe"
  echo "== what appeared beside it"
  ls -lR "$scratch/windows"
fi
