#!/usr/bin/python3
"""Runs the Windows pxr.exe under wine beside the native pxr on the same
files and requires byte-identical results.

    cross_compare.py read --native PXR --windows PXR.EXE --work DIR -- MAKER [ARGS...]
    cross_compare.py save --native PXR --windows PXR.EXE --work DIR -- MAKER [ARGS...]

MAKER ARGS... OUT writes the Pixar file to start from. With --depth 8 (the
default) both sides narrow to 8 bits a sample; with --depth keep both keep
the file's depth (a 12-bit file's words through the deep plug-in, 16-bit PAM).
  read: both convert it to PAM and to PNG (8-bit, or kept deep 16-bit);
        the two files of each must be identical. Kept deep, both also
        convert it to a Pixar file (identical files).
  save: the native pxr's PAM of it is saved as Pixar by both (identical
        files), and pxr.exe reads its own file back to the same PAM. Kept
        deep, the native pxr's 16-bit PNG of it too (identical files).
"""

import argparse
import os
import shutil
import subprocess
import sys

TIMEOUT = 60


class Failure(Exception):
    pass


def run(command, cwd):
    printable = " ".join(command)
    try:
        done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"{printable}: still running after {TIMEOUT} s")
    if done.returncode != 0:
        raise Failure(f"{printable}: exit status {done.returncode}\n"
                      f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    print(f"ran: {printable}")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def require_identical(what, expected_path, actual_path):
    expected, actual = read_file(expected_path), read_file(actual_path)
    if expected == actual:
        print(f"identical: {what} ({len(actual)} bytes)")
        return
    first = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b), min(len(expected), len(actual)))
    raise Failure(f"{what}: {os.path.basename(actual_path)} ({len(actual)} bytes) differs from "
                  f"{os.path.basename(expected_path)} ({len(expected)} bytes) from byte {first} on")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["read", "save"])
    parser.add_argument("--native", required=True, help="the native pxr")
    parser.add_argument("--windows", required=True, help="pxr.exe, beside its Pixar.ZKP and PLUGIN.dll")
    parser.add_argument("--work", required=True, help="a directory of this test's own")
    parser.add_argument("--depth", choices=["8", "keep"], default="8", help="narrow to 8 bits, or keep the depth")
    parser.add_argument("maker", nargs="+", help="the program (and its first arguments) that writes the Pixar file")
    args = parser.parse_args()

    for program in (args.native, args.windows):
        if not os.path.isfile(program):
            print(f"cross_compare.py: {program} does not exist; build that tree first", file=sys.stderr)
            return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    depth = ["--depth", "8"] if args.depth == "8" else []
    native = [os.path.abspath(args.native), "convert", "--quiet"] + depth
    # Wine turns the Unix working directory into the program's current one,
    # so pxr.exe is given plain file names in it.
    windows = ["wine", os.path.abspath(args.windows), "convert", "--quiet"] + depth
    work = args.work
    try:
        run(args.maker + [os.path.join(os.path.abspath(work), "in.pxr")], work)
        if args.mode == "read":
            run(native + ["in.pxr", "native.pam"], work)
            run(windows + ["in.pxr", "windows.pam"], work)
            require_identical("the PAM that pxr.exe writes", os.path.join(work, "native.pam"),
                              os.path.join(work, "windows.pam"))
            run(native + ["in.pxr", "native.png"], work)
            run(windows + ["in.pxr", "windows.png"], work)
            require_identical("the PNG that pxr.exe writes", os.path.join(work, "native.png"),
                              os.path.join(work, "windows.png"))
            if args.depth == "keep":
                run(native + ["in.pxr", "native.pxr"], work)
                run(windows + ["in.pxr", "windows.pxr"], work)
                require_identical("the Pixar file that pxr.exe writes from it", os.path.join(work, "native.pxr"),
                                  os.path.join(work, "windows.pxr"))
        else:
            run(native + ["in.pxr", "picture.pam"], work)
            run(native + ["picture.pam", "native.pxr"], work)
            run(windows + ["picture.pam", "windows.pxr"], work)
            require_identical("the Pixar file that pxr.exe saves", os.path.join(work, "native.pxr"),
                              os.path.join(work, "windows.pxr"))
            run(windows + ["windows.pxr", "back.pam"], work)
            if args.depth == "keep":
                # 16-bit samples keep only what 12-bit words hold: back as the native pxr reads them.
                run(native + ["native.pxr", "picture.pam"], work)
            require_identical("the PAM that pxr.exe reads back from its own file", os.path.join(work, "picture.pam"),
                              os.path.join(work, "back.pam"))
            if args.depth == "keep":
                run(native + ["in.pxr", "picture.png"], work)
                run(native + ["picture.png", "native-png.pxr"], work)
                run(windows + ["picture.png", "windows-png.pxr"], work)
                require_identical("the Pixar file that pxr.exe saves from a 16-bit PNG",
                                  os.path.join(work, "native-png.pxr"), os.path.join(work, "windows-png.pxr"))
    except Failure as failure:
        print(f"cross_compare.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
