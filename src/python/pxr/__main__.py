"""python3 -m pxr [--json] FILE...: what pxr info says of each Pixar file,
for those without the pxr program: its lines, or with --json one JSON
object a line, as pxr info --json writes them. "-" reads standard input."""

import argparse
import os
import sys

from . import PixarError, _file_name, _pxr


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m pxr",
        description="Describes Pixar files from their header and tile table, as pxr info does.")
    parser.add_argument("--json", action="store_true",
                        help="one JSON object a file, a line each, with the fields of pxr.info()")
    parser.add_argument("files", nargs="+", metavar="FILE", help='a Pixar file ("-" for standard input)')
    arguments = parser.parse_args(argv)
    files, json = arguments.files, arguments.json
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
                text, failure = _pxr.info_text(os.fsencode("standard input"), data, json, b"-")
            else:
                path = _file_name(name)
                text, failure = _pxr.info_text(path, None, json, path)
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
