"""python3 -m pxr FILE...: what pxr info says of each Pixar file, for
those without the pxr program. "-" reads standard input."""

import argparse
import os
import sys

from . import PixarError, _file_name, _pxr


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m pxr",
        description="Describes Pixar files from their header and tile table, as pxr info does.")
    parser.add_argument("files", nargs="+", metavar="FILE", help='a Pixar file ("-" for standard input)')
    files = parser.parse_args(argv).files
    if files.count("-") > 1:
        parser.error('"-" (standard input) can be read once only')
    status = 0
    for name in files:
        try:
            if name == "-":
                data = sys.stdin.buffer.read()
                if not data:
                    print("pxr: standard input: the input is empty", file=sys.stderr)
                    status = 1
                    continue
                text, failure = _pxr.info_text(os.fsencode("standard input"), data)
            else:
                text, failure = _pxr.info_text(_file_name(name), None)
        except PixarError as error:  # no plug-in: nothing can be described
            print(f"pxr: {error}", file=sys.stderr)
            return 1
        sys.stdout.write(text)
        sys.stdout.flush()
        if failure is not None:
            print(f"pxr: {failure}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
