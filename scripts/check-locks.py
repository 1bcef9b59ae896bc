#!/usr/bin/env python3
"""Checks the lock rules of the core and the server: runs clang's thread-safety
analysis (-Wthread-safety, as errors) over every source of CorvaneCore/ and
CorvaneMCP/, syntax only. The rules are the annotations of CorvaneCore/Mutex.hpp
(GUARDED_BY, REQUIRES, EXCLUDES, ...). Prints the files that break one, with
clang's messages, and exits non-zero if any does.

Only the lock warnings count here: the project's other warnings are the build's
compiler's, so each command keeps just what decides how a file parses (include
folders, macros, the language standard) and drops the rest. The compile
commands come from an unbatched configure (the dev preset's settings) into
build-dev/ unless --build-dir names another folder.

  scripts/check-locks.py [--build-dir DIR] [--jobs N] [FILE...]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

import compile_commands

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FOLDERS = ("CorvaneCore", "CorvaneMCP")
CLANG = "clang++-14"
# Flags followed by a value of their own, kept with it.
KEPT_WITH_VALUE = ("-isystem", "-iquote", "-idirafter", "-include")
KEPT_PREFIXES = ("-I", "-D", "-U", "-std=") + KEPT_WITH_VALUE


def parsing_flags(args):
    """The flags of a compile command (compiler and source left out) that
    decide how the source parses."""
    kept = []
    take_next = False
    for arg in args:
        if take_next:
            kept.append(arg)
            take_next = False
        elif arg in KEPT_WITH_VALUE:
            kept.append(arg)
            take_next = True
        elif arg.startswith(KEPT_PREFIXES):
            kept.append(arg)
    return kept


def command(path, entry):
    args = compile_commands.without_outputs(compile_commands.arguments(entry))
    flags = parsing_flags([a for a in args[1:] if os.path.realpath(os.path.join(entry["directory"], a)) != path])
    return [CLANG, "-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror"] + flags + [path]


def check(path, entry):
    result = subprocess.run(
        command(path, entry), cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
    )
    return path, result.returncode, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-dev"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("files", nargs="*", help="only these sources (default: all of the core and the server)")
    options = parser.parse_args()

    build_dir = os.path.abspath(options.build_dir)
    compile_commands.configure_dev(build_dir, ROOT)
    folders = tuple(os.path.join(ROOT, folder) + os.sep for folder in FOLDERS)
    sources = {p: e for p, e in compile_commands.project_sources(build_dir, ROOT).items() if p.startswith(folders)}
    if options.files:
        wanted = {os.path.realpath(f) for f in options.files}
        unknown = wanted - sources.keys()
        if unknown:
            sys.exit("corvane: not a source of the core or the server: " + ", ".join(sorted(unknown)))
        sources = {p: e for p, e in sources.items() if p in wanted}

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for path, code, output in pool.map(lambda item: check(*item), sorted(sources.items())):
            if code != 0 or output:
                failed.append(os.path.relpath(path, ROOT))
                sys.stdout.write("corvane: %s breaks a lock rule:\n%s\n" % (failed[-1], output))
    if failed:
        print("corvane: %d of %d files break a lock rule:" % (len(failed), len(sources)))
        for path in failed:
            print("  " + path)
        return 1
    print("corvane: all %d files keep their lock rules" % len(sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
