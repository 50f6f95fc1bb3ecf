#!/usr/bin/env python3
"""Lists the functions under a folder (default: src) longer than a limit.

Counts each function's lines from its first line to its closing brace, as
Universal Ctags finds them (kinds: functions, including the bodies of any
lambdas inside). Exits 1 when any function is longer than the limit.
    scripts/function-lengths.py [--limit N] [--top N] [FOLDER ...]
"""
import argparse
import json
import os
import subprocess
import sys


def functions(folders):
    out = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--c++-kinds=f", "--fields=+ne", "--output-format=json",
         "-o", "-"] + folders,
        check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        name = tag["name"]
        scope = tag.get("scope")
        if scope and tag.get("scopeKind") in ("class", "struct"):
            name = scope + "::" + name
        yield tag["end"] - tag["line"] + 1, tag["path"], tag["line"], name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--limit", type=int, default=100)
    parser.add_argument("--top", type=int, default=0, help="also list the N longest")
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    found = sorted(functions(args.folders or ["src"]), reverse=True)
    if args.top:
        print(f"longest {args.top}:")
        for length, path, line, name in found[:args.top]:
            print(f"  {length:4d}  {path}:{line}  {name}")
    over = [f for f in found if f[0] > args.limit]
    print(f"{len(over)} functions over {args.limit} lines")
    for length, path, line, name in over:
        print(f"  {length:4d}  {path}:{line}  {name}")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
