"""Reading a build's compile_commands.json, for the scripts that compile or parse
one source at a time."""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys


def configure_dev(build_dir, root):
    """Configures build_dir with the dev preset's settings (each file compiled
    alone), which writes its compile_commands.json; exits when that fails."""
    result = subprocess.run(
        ["cmake", "--preset", "dev", "-B", build_dir],
        cwd=root,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit("corvane: configuring %s failed" % build_dir)


def arguments(entry):
    """An entry's command line, as a list, whichever form the entry gives."""
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def without_outputs(args):
    """args without the object file, the dependency file and -c: what is left
    compiles the source without writing anything."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        out.append(arg)
    return out


def project_sources(build_dir, root):
    """The entries of build_dir's compile_commands.json for the .cpp files under
    root, not those the build generates, keyed by their real paths."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    build_real = os.path.realpath(build_dir) + os.sep
    sources = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.endswith(".cpp") and not path.startswith(build_real) and path.startswith(root + os.sep):
            sources[path] = entry
    return sources


def command_line(doc, root, files_help):
    """Parses the checking scripts' command line ([--build-dir DIR] [--jobs N]
    [FILE...]; doc is the script's docstring), configures the build folder
    and returns the options and the folder's project sources."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(root, "build-dev"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("files", nargs="*", help=files_help)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    configure_dev(build_dir, root)
    return options, project_sources(build_dir, root)


def narrowed(sources, files, outside):
    """sources, only the named files when some are; exits naming those that
    are not among them (outside: what to call such a file)."""
    if not files:
        return sources
    wanted = {os.path.realpath(f) for f in files}
    unknown = wanted - sources.keys()
    if unknown:
        sys.exit("corvane: %s: %s" % (outside, ", ".join(sorted(unknown))))
    return {p: e for p, e in sources.items() if p in wanted}


def check_each(sources, check, jobs, root, fault):
    """Runs check(path, entry), which gives (path, failed, output), on every
    source, jobs at a time; prints each failure with its output, then the
    summary, and returns the exit status. fault: how a failing file, failing
    files and passing files are said ("does not compile alone", "do not
    compile alone", "compile alone")."""
    one, many, passing = fault
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, failing, output in pool.map(lambda item: check(*item), sorted(sources.items())):
            if failing:
                failed.append(os.path.relpath(path, root))
                sys.stdout.write("corvane: %s %s:\n%s\n" % (failed[-1], one, output))
    if failed:
        print("corvane: %d of %d files %s:" % (len(failed), len(sources), many))
        for path in failed:
            print("  " + path)
        return 1
    print("corvane: all %d files %s" % (len(sources), passing))
    return 0
