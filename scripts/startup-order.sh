#!/usr/bin/env bash
# Writes app/startup-order.txt: the program's functions in the order in which a start without a
# display first runs them, up to both MSN listeners listening. The ordinary build links the
# program with these functions first and side by side (see app/CMakeLists.txt), so a start maps
# the few dozen pages of code it runs instead of pages all over the program's four megabytes.
#
#   scripts/startup-order.sh [BUILD_DIR]      (default: build; the program must be built there)
#
# The start is followed under Valgrind (each block of code as it is first entered), in a home of
# its own where the program ran and ended once before, as a user starts it every day, and in a
# network of its own so that its default ports are free. A name that the code no longer has is
# passed over by the linker, so the list only grows stale: run this again after large changes to
# the start.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program=$(readlink -f "$build/stage/bin/KrelLite-MSN")
[[ -x $program ]] || { echo "no program at $build/stage/bin/KrelLite-MSN: build it first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is missing: bash scripts/install-deps.sh" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KREL_HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY

# In a network namespace of its own: the first start makes the home, the second is followed.
unshare --net --map-root-user bash -c '
    set -e
    ip link set lo up
    timeout -s TERM 2 "$1" >/dev/null 2>&1 || true
    valgrind --tool=lackey --vex-guest-chase=no --trace-superblocks=yes --log-file="$2" "$1" \
        >/dev/null 2>&1 &
    for _ in $(seq 600); do
        [[ $(ss -Hltn "sport = :1863 or sport = :11863" | wc -l) == 2 ]] && break
        sleep 0.1
    done
    kill -TERM $! && wait $! || true
' order "$program" "$work/blocks.txt"

nm -n --defined-only "$program" >"$work/symbols.txt"
python3 - "$work/blocks.txt" "$work/symbols.txt" app/startup-order.txt <<'EOF'
import bisect, sys

blocks, symbols, out = sys.argv[1:4]
functions = []
for line in open(symbols):
    fields = line.split()
    if len(fields) == 3 and fields[1] in 'tTwW':
        functions.append((int(fields[0], 16), fields[2]))
functions.sort()
starts = [address for address, _ in functions]
entry = dict((name, address) for address, name in functions)
listener = entry['_ZN4krel21CreateListeningSocketEtb']

# Valgrind loads the program's code below its own and the dynamic loader's; the first block
# there is the program's entry point, which tells where the program was put.
base = None
order, seen, listeners = [], set(), 0
for line in open(blocks):
    if not line.startswith('SB '):
        continue
    address = int(line[3:], 16)
    if base is None:
        if address >= 0x4000000:
            continue
        base = address - entry['_start']
    offset = address - base
    i = bisect.bisect_right(starts, offset) - 1
    if i < 0 or offset > starts[-1] + 0x100000:
        continue
    name = functions[i][1]
    if name not in seen:
        seen.add(name)
        order.append(name)
    # The second listener to open its socket ends the start.
    if offset == listener:
        listeners += 1
        if listeners == 2:
            break
if listeners < 2:
    sys.exit('the start did not reach both listeners; nothing written')
with open(out, 'w') as f:
    f.write('# The functions a start without a display runs, in the order it first runs them (made by\n'
            '# scripts/startup-order.sh; the ordinary build links the program with them first).\n')
    f.write('\n'.join(order) + '\n')
print(f'{len(order)} functions written to {out}')
EOF
