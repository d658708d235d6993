# Shared by the scripts: where things are built and how.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${PXR_JOBS:-$(nproc 2>/dev/null || echo 2)}
export WINEDEBUG=-all
export WINEARCH=win64

# configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  ninja -C "$root/$dir" -j "$jobs"
}
