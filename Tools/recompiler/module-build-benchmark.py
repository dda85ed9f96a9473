#!/usr/bin/env python3
"""The module build of a game-sized program, cold, beside the guest compiler building the same C.

  Tools/recompiler/module-build-benchmark.py [--build DIR] [--functions N] [--jobs N] [--work DIR]

Writes the program's C (game-sized-c.py), builds it with powerpc-linux-gnu-gcc as a DOL and as a
Linux program, turns the DOL into a module through Tools/recompile.sh with the compiler cache
off, and prints the module build's CPU time, wall time and largest process beside the guest
compiler's on the same C. The module then runs in ppc-run's static core and the Linux program
under qemu-ppc: their result words must agree. It never fails on a figure; it exits non-zero
only when a step fails or the results differ."""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUEST = os.path.join(ROOT, "Source", "UnitTests", "Guest")
SUPPORT = os.path.join(ROOT, "Tools", "guest")
COMMON = ["-O2", "-ffreestanding", "-fno-pic", "-mno-sdata", "-mcpu=750", "-msoft-float",
          "-fno-asynchronous-unwind-tables", "-DDIFF_MAX_RESULTS=512u", "-I" + GUEST]


class Step:
    """CPU seconds of the children, wall seconds and the largest child of the commands run."""

    def __init__(self):
        self.cpu = self.wall = 0.0
        self.peak_kib = 0

    def run(self, commands, jobs, env=None):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        outputs, pending = [], list(commands)
        running = []
        while pending or running:
            while pending and len(running) < jobs:
                command = pending.pop(0)
                running.append((command, subprocess.Popen(
                    command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)))
            command, process = running.pop(0)
            out, err = process.communicate()
            if process.returncode != 0:
                # A failed compile's message is on ninja's standard output, not its errors.
                for text in (out, err):
                    sys.stderr.write(text.decode(errors="replace")[-4000:])
                raise RuntimeError(f"{command[0]} failed with status {process.returncode}")
            outputs.append(out)
        self.wall += time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.cpu += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        self.peak_kib = max(self.peak_kib, after.ru_maxrss)
        return outputs


def dumped_words(text):
    """The words of ppc-run's "mem" lines, in their order."""
    words = []
    for line in text.splitlines():
        if line.startswith("mem "):
            words += line.split()[2:]
    return words


def chunk_seconds(build):
    """The compile time of each chunk, from the ninja log of recompile.sh's work folder."""
    folder = os.path.join(build, "recompile")
    seconds = []
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        log = os.path.join(folder, name, "build", ".ninja_log")
        if not name.startswith("game-") or not os.path.isfile(log):
            continue
        with open(log) as f:
            for line in f:
                fields = line.split("\t")
                if len(fields) >= 4 and "/chunk_" in fields[3]:
                    seconds.append((int(fields[1]) - int(fields[0])) / 1000)
    return sorted(seconds)


def clear_recompile_folders(build):
    """recompile.sh's work folders of the program: none before (every chunk compiles), none
    after (they hold hundreds of MB)."""
    folder = os.path.join(build, "recompile")
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        if name.startswith("game-"):
            shutil.rmtree(os.path.join(folder, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("VELMORA_BUILD_DIR",
                                                          os.path.join(ROOT, "build")))
    parser.add_argument("--functions", type=int, default=16000)
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("VELMORA_JOBS", "8")))
    parser.add_argument("--work", help="keep the program and its module in this folder")
    args = parser.parse_args()
    if args.functions <= 0 or args.jobs <= 0:
        parser.error("--functions and --jobs take a positive count")
    args.build = os.path.abspath(args.build)
    ppc_run = os.path.join(args.build, "Tools", "ppc-run", "ppc-run")
    for tool in (ppc_run, shutil.which("powerpc-linux-gnu-gcc"), shutil.which("qemu-ppc")):
        if tool is None or not os.access(tool, os.X_OK):
            print(f"module-build-benchmark: missing {tool or 'a tool'} (build first, "
                  "install powerpc-linux-gnu-gcc and qemu-user)", file=sys.stderr)
            return 1

    work = args.work or tempfile.mkdtemp(prefix="module-build-benchmark-")
    try:
        src = os.path.join(work, "src")
        os.makedirs(src, exist_ok=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "Tools", "recompiler", "game-sized-c.py"),
                        src, str(args.functions)], check=True)
        parts = sorted(os.path.join(src, f) for f in os.listdir(src) if f.endswith(".c"))

        guest = Step()
        guest.run([["powerpc-linux-gnu-gcc", "-c", *COMMON, "-o", p + ".o", p] for p in parts],
                  args.jobs)
        objects = [p + ".o" for p in parts]
        elf, dol, linux = (os.path.join(work, n) for n in ("game.elf", "game.dol", "game_linux"))
        guest.run([["powerpc-linux-gnu-gcc", *COMMON, "-nostdlib", "-I" + SUPPORT, "-T",
                    os.path.join(SUPPORT, "guest.ld"), "-Wl,--build-id=none", "-static",
                    "-Wl,--no-warn-rwx-segments", "-o", elf, os.path.join(SUPPORT, "crt0.S"),
                    os.path.join(GUEST, "diff_main.c"), *objects],
                   ["powerpc-linux-gnu-gcc", *COMMON, "-nostdlib", "-static", "-o", linux,
                    os.path.join(GUEST, "diff_linux.c"), *objects]], args.jobs)
        subprocess.run([sys.executable, os.path.join(ROOT, "Tools", "elf2dol.py"), elf, dol],
                       check=True, stdout=subprocess.DEVNULL)
        text = subprocess.run(["powerpc-linux-gnu-size", "-A", elf], check=True,
                              capture_output=True, text=True).stdout
        text_bytes = sum(int(line.split()[1]) for line in text.splitlines()
                         if line.startswith(".text"))

        env = dict(os.environ, CCACHE_DISABLE="1", VELMORA_BUILD_DIR=args.build,
                   VELMORA_JOBS=str(args.jobs))
        module = os.path.join(work, "game.so")
        recompile = os.path.join(ROOT, "Tools", "recompile.sh")
        clear_recompile_folders(args.build)
        build = Step()
        build.run([[recompile, dol, module]], 1, env=env)
        chunks = chunk_seconds(args.build)

        run = Step()
        expected = run.run([["qemu-ppc", "-cpu", "750cl", linux]], 1)[0]
        probe = run.run([[ppc_run, "--core", "static", "--module", module, "--budget",
                          "100000000000", "--dump", "0x80002000:8", dol]], 1)[0]
        count, address = (int(w, 16) for w in dumped_words(probe.decode())[:2])
        got = run.run([[ppc_run, "--core", "static", "--module", module, "--budget",
                        "100000000000", "--dump", f"0x{address:08x}:{count * 4}", dol]], 1)[0]
        want = [expected[i:i + 4].hex() for i in range(0, len(expected), 4)]
        words = [w.lower().removeprefix("0x") for w in dumped_words(got.decode())]

        print(f"game-sized program: {args.functions} functions, {text_bytes / 1048576:.2f} MiB "
              f"of text, {args.jobs} jobs")
        print(f"{'module build':<24} {build.cpu:9.1f} CPU-s {build.wall:8.1f} s wall "
              f"{build.peak_kib / 1024:7.0f} MiB largest process")
        if chunks:
            print(f"{'':<24} {len(chunks)} chunks: {chunks[len(chunks) // 2]:.1f} s median, "
                  f"{chunks[0]:.1f} to {chunks[-1]:.1f} s")
        print(f"{'guest compiler, same C':<24} {guest.cpu:9.1f} CPU-s {guest.wall:8.1f} s wall "
              f"{guest.peak_kib / 1024:7.0f} MiB largest process")
        print(f"module build over guest compiler: {build.cpu / max(guest.cpu, 1e-9):.2f}x CPU, "
              f"{build.wall / max(guest.wall, 1e-9):.2f}x wall")
        if not want or words != want:
            print(f"results differ: static core {len(words)} words, qemu-ppc {len(want)}",
                  file=sys.stderr)
            return 1
        print(f"results: {len(want)} words, the static core's equal to qemu-ppc's")
        return 0
    except (OSError, RuntimeError, subprocess.CalledProcessError, ValueError) as e:
        print(f"module-build-benchmark: {e}", file=sys.stderr)
        return 1
    finally:
        clear_recompile_folders(args.build)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
