#!/usr/bin/env python3
"""Puts each C++ file's private helpers in a namespace named after the file.

The build compiles a target's sources a batch at a time, where the anonymous
namespaces of all the files in a batch are one namespace: a helper of one file
could be found, or overloaded, by another. So in every project .cpp:

  - the contents of each anonymous namespace go inside
    `namespace { namespace <Stem>_cpp { ... } }` (MailIndex.cpp: MailIndex_cpp);
  - a static function or variable at namespace scope moves into such a block;
  - every use of a helper from outside its block names it `<Stem>_cpp::helper`,
    so that the file's own helper is the one found.

Left directly in the anonymous namespace, as they declare no helper of their
own or must be found where they are: using-directives, using-declarations,
namespace aliases, and operators and gtest's PrintTo for types declared outside
the anonymous namespace (found by argument-dependent lookup or from the file's
own code). A test fixture named by TEST_F, TEST_P, INSTANTIATE_TEST_SUITE_P and
the like (which paste and quote its name) is brought into the anonymous
namespace by a using-declaration: a second file of the batch with a fixture of
the same name fails to compile rather than using the first one's.

Running it again changes nothing; after new code lands, it brings the new code
into the same form. Needs libclang's Python bindings (Debian: python3-clang-14),
a development tool only, and compile_commands.json of a configured build
(cmake --preset dev). Formats the files it changes with clang-format-14.

  scripts/file-namespaces.py [-p BUILD_DIR] [--jobs N] [--dry-run] [FILE|FOLDER...]
"""
import argparse
import concurrent.futures
import ctypes
import os
import re
import subprocess
import sys

import compile_commands

try:
    import clang.cindex as ci
except ImportError:  # Debian's bindings belong to the system's Python.
    sys.path.append("/usr/lib/python3/dist-packages")
    import clang.cindex as ci

# Kinds newer than the bindings (std::bit_cast's expression among them) are
# taken as they come.
_known_kind = ci.CursorKind.from_id.__func__


def _any_kind(cls, id):
    try:
        return _known_kind(cls, id)
    except ValueError:
        return cls(id)


ci.CursorKind.from_id = classmethod(_any_kind)

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FOLDERS = ("CorvaneCore", "CorvaneMCP", "CorvaneApp", "tools", "tests", "bench")
K = ci.CursorKind

# gtest's macros that paste or quote a fixture's name: (macro, argument index).
PASTING_MACROS = {
    "TEST_F": 0,
    "TEST_P": 0,
    "TYPED_TEST": 0,
    "TYPED_TEST_P": 0,
    "TYPED_TEST_SUITE": 0,
    "TYPED_TEST_SUITE_P": 0,
    "REGISTER_TYPED_TEST_SUITE_P": 0,
    "INSTANTIATE_TEST_SUITE_P": 1,
    "INSTANTIATE_TYPED_TEST_SUITE_P": 1,
}
# Declarations that stay directly in the anonymous namespace.
KEPT_OUT_KINDS = {K.USING_DIRECTIVE, K.USING_DECLARATION, K.NAMESPACE_ALIAS}
REFERENCE_KINDS = {K.DECL_REF_EXPR, K.TYPE_REF, K.TEMPLATE_REF, K.NAMESPACE_REF, K.OVERLOADED_DECL_REF}


def _file_offset_function():
    """clang_getFileLocation: for a macro's argument, where it is written."""
    function = ci.conf.lib.clang_getFileLocation
    function.argtypes = [
        ci.SourceLocation,
        ctypes.POINTER(ci.c_object_p),
        ctypes.POINTER(ctypes.c_uint),
        ctypes.POINTER(ctypes.c_uint),
        ctypes.POINTER(ctypes.c_uint),
    ]
    function.restype = None
    return function


def namespace_name(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    name = re.sub(r"[^A-Za-z0-9_]", "_", stem)
    if name[0].isdigit():
        name = "_" + name
    return name + "_cpp"


def compile_args(entry):
    out = [
        arg
        for arg in compile_commands.without_outputs(compile_commands.arguments(entry))[1:]
        if arg != "-fcoroutines" and arg != entry["file"]
    ]
    # GCC's own warning options mean nothing to libclang, and a warning of its
    # own is no reason to leave a file as it is.
    return out + ["-Wno-unknown-warning-option", "-Wno-error"]


class Rewriter:
    def __init__(self, path, args):
        self.path = path
        self.ns = namespace_name(path)
        self.text = open(path, "rb").read().decode("utf-8")
        self.data = self.text.encode("utf-8")
        self.args = args
        self.inserts = []  # (offset, priority, text)
        self.deletes = []  # (start, end)
        # Where helpers live: a helper's home is the named namespace that holds
        # its anonymous namespace ("" for the file's scope).
        self.inside = []  # (start, end, home) of the text that ends up inside
        self.helpers = {}  # USR -> home of each declaration that ends up inside
        self.helper_names = {}  # name -> homes
        self.homes = set()
        self.named = [(0, len(self.data), "")]  # (start, end, path) of named namespaces
        self.fixtures = {}  # name -> byte offset after the block declaring it
        self.anon_using = {}  # anonymous namespace start -> names it already brings in
        self.problems = []
        self.file_location = _file_offset_function()

    # -- positions ---------------------------------------------------------

    def offset(self, location):
        file = ci.c_object_p()
        line, column, offset = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.file_location(location, ctypes.byref(file), ctypes.byref(line), ctypes.byref(column), ctypes.byref(offset))
        if not file:
            return None
        name = ci.conf.lib.clang_getFileName(ci.File(file))
        if not name or os.path.realpath(name) != self.real_path:
            return None
        return offset.value

    def in_file(self, cursor):
        return cursor.location.file is not None and os.path.realpath(cursor.location.file.name) == self.real_path

    def line_start(self, offset):
        return self.data.rfind(b"\n", 0, offset) + 1

    def line_end(self, offset):
        end = self.data.find(b"\n", offset)
        return len(self.data) if end < 0 else end + 1

    def start_with_comments(self, offset):
        """The start of the line of offset, taking in the comment lines right above."""
        start = self.line_start(offset)
        while start > 0:
            previous = self.line_start(start - 1)
            if not self.data[previous:start].strip().startswith(b"//"):
                break
            start = previous
        return start

    # -- what moves --------------------------------------------------------

    def add_helper(self, cursor, home):
        self.homes.add(home)
        parent = cursor.semantic_parent
        if parent is not None and parent.kind not in (K.NAMESPACE, K.TRANSLATION_UNIT):
            return  # a member defined out of its class is named through the class
        usr = cursor.get_usr()
        if usr:
            self.helpers[usr] = home
        if cursor.spelling:
            self.helper_names.setdefault(cursor.spelling, set()).add(home)
        if cursor.kind == K.ENUM_DECL and not cursor.is_scoped_enum():
            for constant in cursor.get_children():
                if constant.kind == K.ENUM_CONSTANT_DECL:
                    self.helpers[constant.get_usr()] = home
                    self.helper_names.setdefault(constant.spelling, set()).add(home)

    def declared_within(self, cursor, scope):
        """Whether cursor's declaration lies inside scope's extent."""
        decl = cursor
        return (
            decl is not None
            and decl.location.file is not None
            and os.path.realpath(decl.location.file.name) == self.real_path
            and scope.extent.start.offset <= decl.extent.start.offset < scope.extent.end.offset
        )

    def kept_out(self, cursor, anonymous):
        if cursor.kind in KEPT_OUT_KINDS:
            return True
        if cursor.kind in (K.FUNCTION_DECL, K.FUNCTION_TEMPLATE) and (
            cursor.spelling.startswith("operator") or cursor.spelling == "PrintTo"
        ):
            # Found by argument-dependent lookup only through a type declared here.
            for parameter in cursor.get_children():
                if parameter.kind != K.PARM_DECL:
                    continue
                type = parameter.type
                while type.kind in (ci.TypeKind.LVALUEREFERENCE, ci.TypeKind.RVALUEREFERENCE, ci.TypeKind.POINTER):
                    type = type.get_pointee()
                if self.declared_within(type.get_declaration(), anonymous):
                    return False
            return True
        return False

    def wrap_run(self, run, open_text, close_text, home):
        start = self.start_with_comments(run[0].extent.start.offset)
        end = self.line_end(run[-1].extent.end.offset)
        self.inserts.append((start, 1, open_text))
        self.inserts.append((end, 0, close_text))
        self.inside.append((start, end, home))
        return end

    def anonymous_namespace(self, namespace, home):
        children = [c for c in namespace.get_children() if self.in_file(c)]
        using = self.anon_using.setdefault(namespace.extent.start.offset, set())
        opening = self.data.index(b"{", namespace.extent.start.offset) + 1
        closing = namespace.extent.end.offset - 1
        for child in children:
            if child.kind == K.USING_DECLARATION:
                using.add(child.spelling)
        if children and all(not self.kept_out(c, namespace) and not self.is_own(c) for c in children):
            # The whole body, as it is.
            for child in children:
                self.add_helper(child, home)
                self.remember_fixture(child, self.line_start(closing))
            self.inserts.append((opening, 1, "\nnamespace %s {\n" % self.ns))
            self.inserts.append((self.line_start(closing), 0, "\n}  // namespace %s\n" % self.ns))
            self.inside.append((opening, closing, home))
            return
        run = []
        for child in children + [None]:
            if child is not None and self.is_own(child):
                for member in child.get_children():
                    self.add_helper(member, home)
                    self.remember_fixture(member, self.line_end(child.extent.end.offset))
                self.inside.append((child.extent.start.offset, child.extent.end.offset, home))
            if child is None or self.kept_out(child, namespace) or self.is_own(child):
                if run:
                    end = self.wrap_run(
                        run, "namespace %s {\n\n" % self.ns, "\n}  // namespace %s\n" % self.ns, home
                    )
                    for member in run:
                        self.remember_fixture(member, end)
                    run = []
                continue
            self.add_helper(child, home)
            run.append(child)

    def is_own(self, cursor):
        return cursor.kind == K.NAMESPACE and cursor.spelling == self.ns

    def remember_fixture(self, cursor, after):
        if cursor.kind in (K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE) and cursor.spelling:
            self.fixtures.setdefault(cursor.spelling, (after, None))

    def statics(self, scope, path):
        """Static functions and variables directly in a named namespace or the file."""
        run = []
        children = [c for c in scope.get_children() if self.in_file(c)]
        for child in children + [None]:
            static = (
                child is not None
                and child.kind in (K.FUNCTION_DECL, K.VAR_DECL, K.FUNCTION_TEMPLATE)
                and child.storage_class == ci.StorageClass.STATIC
            )
            if static:
                run.append(child)
                continue
            if run:
                self.wrap_run(
                    run,
                    "namespace {\nnamespace %s {\n\n" % self.ns,
                    "\n}  // namespace %s\n}  // namespace\n" % self.ns,
                    path,
                )
                for member in run:
                    self.add_helper(member, path)
                    for token in member.get_tokens():
                        if token.spelling == "static":
                            start = token.extent.start.offset
                            end = start + len("static")
                            while self.data[end : end + 1] in (b" ", b"\n"):
                                end += 1
                            self.deletes.append((start, end))
                            break
                        if token.spelling == member.spelling:
                            break
                run = []
            if child is None:
                continue
            if child.kind == K.NAMESPACE and child.spelling == "":
                self.anonymous_namespace(child, path)
            elif child.kind == K.NAMESPACE and not self.is_own(child):
                inner = path + "::" + child.spelling if path else child.spelling
                self.named.append((child.extent.start.offset, child.extent.end.offset, inner))
                self.statics(child, inner)
            elif child.kind == K.LINKAGE_SPEC:
                self.statics(child, path)

    # -- uses --------------------------------------------------------------

    def is_inside(self, offset, home):
        return any(start <= offset < end and home == h for start, end, h in self.inside)

    def where(self, offset):
        """The named namespace the text at offset is in."""
        return max((start, path) for start, end, path in self.named if start <= offset < end)[1]

    def qualifier(self, where, home):
        """What names home's helper namespace from where: short unless a nearer one hides it."""
        short = self.ns + "::"
        full = (home + "::" if home else "::") + short
        if home and where != home and not where.startswith(home + "::"):
            return full
        for other in self.homes:
            if other == home or (home and not other.startswith(home + "::")):
                continue
            if where == other or where.startswith(other + "::"):
                return full
        return short

    def macro_argument(self, offset):
        """(macro name, argument index) if offset is in a call's argument."""
        depth, index, i = 0, 0, offset - 1
        while i >= 0:
            c = self.data[i : i + 1]
            if c in (b")", b"]", b"}"):
                depth += 1
            elif c in (b"(", b"[", b"{"):
                if depth == 0:
                    if c != b"(":
                        return None
                    match = re.search(rb"([A-Za-z_][A-Za-z_0-9]*)\s*$", self.data[max(0, i - 80) : i])
                    return (match.group(1).decode(), index) if match else None
                depth -= 1
            elif c == b"," and depth == 0:
                index += 1
            elif c == b";" and depth == 0:
                return None
            i -= 1
        return None

    def referenced_helpers(self, cursor):
        if cursor.kind == K.OVERLOADED_DECL_REF:
            count = ci.conf.lib.clang_getNumOverloadedDecls(cursor)
            decls = [ci.conf.lib.clang_getOverloadedDecl(cursor, i) for i in range(count)]
        else:
            decls = [cursor.referenced]
        decls = [d for d in decls if d is not None]
        homes = {self.home_of(d) for d in decls}
        if not decls or None in homes or len(homes) != 1:
            return None, None
        if decls[0].spelling.startswith("operator"):
            return None, None  # found by argument-dependent lookup
        return decls[0], homes.pop()

    def home_of(self, decl):
        if decl.get_usr() in self.helpers:
            return self.helpers[decl.get_usr()]
        # A template's specialisation: by its name and where it is declared.
        parent = decl.semantic_parent
        if (
            decl.spelling in self.helper_names
            and parent is not None
            and parent.kind == K.NAMESPACE
            and parent.spelling in ("", self.ns)
            and self.in_file(parent)
        ):
            homes = self.helper_names[decl.spelling]
            return next(iter(homes)) if len(homes) == 1 else None
        return None

    def leaks(self, root):
        """Drops using-declarations in named namespaces or the file's scope that
        name this file's helpers: the uses are qualified, and the declaration
        would show the helper to the next file of the batch."""
        for cursor in root.walk_preorder():
            if cursor.kind != K.USING_DECLARATION or not self.in_file(cursor):
                continue
            parent = cursor.semantic_parent
            if parent is not None and parent.kind == K.NAMESPACE and parent.spelling == "":
                continue  # a fixture brought in for gtest's macros
            refs = [c for c in cursor.get_children() if c.kind in (K.OVERLOADED_DECL_REF, K.DECL_REF_EXPR, K.TYPE_REF, K.TEMPLATE_REF)]
            if not refs or refs[-1].kind not in REFERENCE_KINDS:
                continue
            decl, home = self.referenced_helpers(refs[-1])
            start = cursor.extent.start.offset
            if decl is None or self.is_inside(start, home):
                continue
            line = self.line_start(start)
            end = self.line_end(cursor.extent.end.offset)
            if self.data[line:start].strip() or self.data[cursor.extent.end.offset : end].strip() != b";":
                self.problems.append("using-declaration of helper %s: remove by hand" % decl.spelling)
                continue
            self.deletes.append((line, end))

    def qualify(self, root):
        seen = set()
        pending_macros = {}
        for cursor in root.walk_preorder():
            if cursor.kind not in REFERENCE_KINDS:
                continue
            decl, home = self.referenced_helpers(cursor)
            if decl is None:
                continue
            offset = self.offset(cursor.location)
            if offset is None or offset in seen or self.is_inside(offset, home):
                continue
            seen.add(offset)
            name = decl.spelling.encode()
            if self.data[offset : offset + len(name)] != name:
                macro = re.match(rb"[A-Za-z_][A-Za-z_0-9]*", self.data[offset:])
                pending_macros.setdefault(macro.group(0).decode() if macro else "?", set()).add(decl.spelling)
                continue
            before = self.data[self.line_start(offset) : offset].rstrip()
            if before.endswith((b".", b"->", b"~")) or before.endswith(b"%s::" % self.ns.encode()):
                continue
            call = self.macro_argument(offset)
            if call and PASTING_MACROS.get(call[0]) == call[1]:
                self.bring_in(decl.spelling)
                continue
            if before.endswith(b"::"):  # named through its home already
                self.inserts.append((offset, 2, self.ns + "::"))
            else:
                self.inserts.append((offset, 2, self.qualifier(self.where(offset), home)))
        return pending_macros

    def bring_in(self, name):
        if any(name in names for names in self.anon_using.values()):
            return
        if name not in self.fixtures:
            self.problems.append("fixture %s: not a class of the anonymous namespace" % name)
            return
        after, done = self.fixtures[name]
        if done:
            return
        self.fixtures[name] = (after, True)
        self.inserts.append((after, 0, "using %s::%s;\n" % (self.ns, name)))

    def macros(self, tu, pending):
        """Qualifies helpers in the bodies of the file's own macros.

        A name that a macro qualifies with its home gets the helper namespace
        added; an unqualified one that a use of the macro was seen to reach
        gets its whole name, since the macro may be used anywhere."""
        definitions = {
            c.spelling: c for c in tu.cursor.get_children() if c.kind == K.MACRO_DEFINITION and self.in_file(c)
        }
        for macro in pending:
            if macro not in definitions:
                names = ", ".join(sorted(pending[macro]))
                self.problems.append("a use of %s through macro %s: qualify by hand" % (names, macro))
        for macro, definition in definitions.items():
            tokens = list(definition.get_tokens())
            for i, token in enumerate(tokens):
                homes = self.helper_names.get(token.spelling)
                if i == 0 or token.kind != ci.TokenKind.IDENTIFIER or not homes:
                    continue
                if tokens[i - 1].spelling in (".", "->", "#", "##"):
                    continue
                if i + 1 < len(tokens) and tokens[i + 1].spelling == "##":
                    continue
                qualifier = []
                j = i - 1
                while j >= 1 and tokens[j].spelling == "::" and tokens[j - 1].kind == ci.TokenKind.IDENTIFIER:
                    qualifier.insert(0, tokens[j - 1].spelling)
                    j -= 2
                if qualifier and qualifier[-1] == self.ns:
                    continue
                path = "::".join(qualifier)
                offset = token.extent.start.offset
                if tokens[i - 1].spelling == "::":
                    if any(h == path or h.endswith("::" + path) or (not path and not h) for h in homes):
                        self.inserts.append((offset, 2, self.ns + "::"))
                elif token.spelling in pending.get(macro, ()) and len(homes) == 1:
                    home = next(iter(homes))
                    self.inserts.append((offset, 2, (home + "::" if home else "::") + self.ns + "::"))

    # -- the whole file ----------------------------------------------------

    def run(self, index):
        self.real_path = os.path.realpath(self.path)
        tu = index.parse(
            self.path,
            args=self.args,
            options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD,
        )
        errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
        if errors:
            return None, ["does not parse: %s" % errors[0]]
        self.statics(tu.cursor, "")
        self.leaks(tu.cursor)
        pending = self.qualify(tu.cursor)
        self.macros(tu, pending)
        if not self.inserts and not self.deletes:
            return None, self.problems
        return self.apply(), self.problems

    def apply(self):
        out = []
        position = 0
        deletes = sorted(set(self.deletes))
        # Nothing is added inside what is removed.
        events = sorted(
            (e for e in self.inserts if not any(start < e[0] < end for start, end in deletes)),
            key=lambda e: (e[0], e[1]),
        )
        cuts = [(start, end) for start, end in deletes]
        points = sorted({e[0] for e in events} | {s for s, _ in cuts})
        for point in points:
            out.append(self.data[position:point])
            position = point
            for offset, _, text in events:
                if offset == point:
                    out.append(text.encode())
            for start, end in cuts:
                if start == point:
                    position = end
        out.append(self.data[position:])
        return b"".join(out)


def rewrite(job):
    path, args, dry_run = job
    rewriter = Rewriter(path, args)
    try:
        new, problems = rewriter.run(ci.Index.create())
    except Exception as error:  # one file's trouble must not stop the others
        return path, False, ["failed: %r" % error]
    if new is None:
        return path, False, problems
    if not dry_run:
        with open(path, "wb") as f:
            f.write(new)
        subprocess.run(["clang-format-14", "--style=file", "-i", path], check=True, cwd=ROOT)
    return path, True, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-p", "--build-dir", default=os.path.join(ROOT, "build-dev"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--dry-run", action="store_true", help="name the files that would change")
    parser.add_argument("paths", nargs="*", help="files or folders (default: all the project's)")
    options = parser.parse_args()

    database = os.path.join(options.build_dir, "compile_commands.json")
    if not os.path.exists(database):
        sys.exit("corvane: %s is missing: configure first (cmake --preset dev)" % database)
    wanted = [os.path.realpath(os.path.join(ROOT, p)) for p in (options.paths or FOLDERS)]
    jobs = []
    for path, entry in compile_commands.project_sources(options.build_dir, ROOT).items():
        if not any(path == w or path.startswith(w + os.sep) for w in wanted):
            continue
        if "/Unity/" in path:
            sys.exit("corvane: %s is a batched build: configure with -DCMAKE_UNITY_BUILD=OFF" % options.build_dir)
        jobs.append((path, compile_args(entry), options.dry_run))
    # The fuzz targets are built by tests/fuzz/run.sh, each on its own.
    fuzz = os.path.join(ROOT, "tests", "fuzz")
    for name in sorted(os.listdir(fuzz)):
        path = os.path.join(fuzz, name)
        if name.endswith(".cpp") and any(path == w or path.startswith(w + os.sep) for w in wanted):
            jobs.append((path, ["-std=c++20", "-I" + os.path.join(ROOT, "CorvaneCore")], options.dry_run))
    if not jobs:
        sys.exit("corvane: no project sources in %s match" % database)

    changed, troubled = 0, 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=options.jobs) as pool:
        for path, did_change, problems in pool.map(rewrite, sorted(jobs)):
            name = os.path.relpath(path, ROOT)
            if did_change:
                changed += 1
                print("%s %s" % ("would change" if options.dry_run else "changed", name))
            for problem in problems:
                troubled += 1
                print("corvane: %s: %s" % (name, problem), file=sys.stderr)
    print("corvane: %d of %d files %s" % (changed, len(jobs), "to change" if options.dry_run else "changed"))
    return 1 if troubled else 0


if __name__ == "__main__":
    sys.exit(main())
