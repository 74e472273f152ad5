#!/usr/bin/env bash
# Fails when a source that the `ci` preset compiles inside a unity group does not compile on its
# own, as the debug, release and sanitizer presets compile it. In a unity group a source also sees
# whatever the sources before it included, so a source that misses an include builds in CI and fails
# every other preset.
# Each such source is parsed on its own with its target's flags and the precompiled headers the other
# presets force-include, up to its last line: a static assertion after it ends the compile there
# (-Wfatal-errors), before the templates are instantiated, which is most of a compile's time. An
# error only an instantiation would show is left to the builds. The first source of a group is left
# out: the ci build compiles it with nothing before it.
# Configures build/ci when it has not been. Checks only the sources given, if any (of unity groups,
# first ones included). Prints each failing source's first error as the compiler words it, and the
# number of sources checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/ci
if [ ! -f "$build/build.ninja" ]; then
  cmake --preset ci >/dev/null
fi

python3 - "$build" "$(nproc)" "$@" <<'PY'
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

build = os.path.abspath(sys.argv[1])
jobs = int(sys.argv[2])
named = {os.path.abspath(path) for path in sys.argv[3:]}
END = "quorvel-include-check-reached-the-end"
UNITY = re.compile(r"/CMakeFiles/([^/]+)\.dir/Unity/unity_\d+_cxx\.cxx$")


def flags_of(entry):
    """The unity source's compile command without its launcher, input, output and dependency file."""
    args = shlex.split(entry["command"])
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif arg not in ("-c", "-MD", "-MMD", entry["file"]):
            out.append(arg)
    return out


def forced_pch(flags):
    """The precompiled header the command force-includes (CMake's cmake_pch.hxx), if any."""
    for i, arg in enumerate(flags[:-1]):
        if arg == "-include" and flags[i + 1].endswith("cmake_pch.hxx"):
            return flags[i + 1]
    return None


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True)


entries = json.load(open(os.path.join(build, "compile_commands.json")))
groups = []  # (target, flags, directory, sources to check)
for entry in entries:
    match = UNITY.search(entry["file"])
    if not match:
        continue
    with open(entry["file"]) as unity:
        members = re.findall(r'^#include "([^"]+)"', unity.read(), re.MULTILINE)
    if named:
        rest = [m for m in members if m in named]
    else:
        rest = [m for m in members[1:] if not m.startswith(build + "/")]
    if rest:
        groups.append((match.group(1), flags_of(entry), entry["directory"], rest))
for path in sorted(named - {source for *_, sources in groups for source in sources}):
    print(f"includes: {os.path.relpath(path)} is in no unity group: the ci build compiles it on its own")

# Precompiled headers: for a target that keeps some sources out of its unity groups the ci build
# makes them itself (used here once built); for the others CMake wrote the list the other presets
# precompile, which is precompiled here with the target's flags.
pchs = {}  # target: (header to force-include, flags less the build's own header, directory)
for target, flags, directory, _ in groups:
    if target in pchs:
        continue
    forced = forced_pch(flags)
    if forced:
        if os.path.exists(forced + ".gch") and os.path.getmtime(forced + ".gch") >= os.path.getmtime(forced):
            continue
        header = os.path.join(build, "include-check", target + ".hxx")
        os.makedirs(os.path.dirname(header), exist_ok=True)
        text = open(forced).read()
        if not os.path.exists(header) or open(header).read() != text:
            with open(header, "w") as out:
                out.write(text)
        i = flags.index(forced)
        flags = flags[: i - 1] + flags[i + 1 :]
    else:
        header = os.path.join(build, "include-check", target + ".hxx")
        if not os.path.exists(header):
            continue
    pchs[target] = (header, flags, directory)


def precompile(item):
    target, (header, flags, directory) = item
    command = flags + ["-x", "c++-header", header, "-o", header + ".gch"]
    # Kept from an earlier run while the list and the flags are the same.
    stamp = header + ".command"
    if os.path.exists(header + ".gch") and os.path.getmtime(header + ".gch") >= os.path.getmtime(header):
        if os.path.exists(stamp) and open(stamp).read() == shlex.join(command):
            return target, None
    made = run(command, directory)
    if made.returncode == 0:
        with open(stamp, "w") as out:
            out.write(shlex.join(command))
    return target, made


with ThreadPoolExecutor(jobs) as pool:
    for target, made in pool.map(precompile, pchs.items()):
        if made and made.returncode != 0:
            sys.exit(f"includes: precompiling the headers of {target} failed:\n{made.stderr}")

checks = []
for target, flags, directory, sources in groups:
    if target in pchs:
        header, flags, _ = pchs[target]
        flags = flags + ["-include", header]
    for source in sources:
        checks.append((source, flags + ["-fsyntax-only", "-Wfatal-errors"], directory))


def check(item, work):
    source, flags, directory = item
    fd, wrapper = tempfile.mkstemp(suffix=".cpp", dir=work)
    with os.fdopen(fd, "w") as out:
        out.write(f'#include "{source}"\nstatic_assert(false, "{END}");\n')
    parsed = run(flags + [wrapper], directory)
    errors = [line for line in parsed.stderr.splitlines() if " error: " in line or line.startswith("error: ")]
    if len(errors) == 1 and END in errors[0]:
        return None
    # The compiler's words, less the lines about the wrapper.
    text = "\n".join(line for line in parsed.stderr.splitlines() if wrapper not in line and END not in line)
    return f"{os.path.relpath(source)}: does not compile on its own\n{text.strip()}\n"


with tempfile.TemporaryDirectory(prefix="check-includes-") as work, ThreadPoolExecutor(jobs) as pool:
    faults = [fault for fault in pool.map(lambda item: check(item, work), checks) if fault]

if faults:
    print("\n".join(faults), flush=True)
    print(f"includes: {len(faults)} of {len(checks)} sources of unity groups do not compile on their own",
          file=sys.stderr)
    sys.exit(1)
print(f"includes: all {len(checks)} sources of unity groups compile on their own")
PY
