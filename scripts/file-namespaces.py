#!/usr/bin/env python3
"""Puts each C++ file's private helpers in a namespace named after the file.

The build compiles a target's sources a batch at a time, where the anonymous
namespaces of all the files in a batch are one namespace: a helper of one file
could be found, or overloaded, by another. So in every project .cpp:

  - the contents of each anonymous namespace go inside
    `namespace { namespace <Stem>_cpp { ... } }` (MailIndex.cpp: MailIndex_cpp);
  - a static function or variable at namespace scope moves into such a block;
  - every use of a helper from outside its block names it `<Stem>_cpp::helper`,
    so that the file's own helper is the one found;
  - a test file's cases (TEST, TEST_F, INSTANTIATE_TEST_SUITE_P, ...) go
    inside such a block too, where they name the helpers without the prefix.

Left directly in the anonymous namespace, as they declare no helper of their
own or must be found where they are: using-directives, using-declarations,
namespace aliases, and operators and gtest's PrintTo for types declared outside
the anonymous namespace (found by argument-dependent lookup or from the file's
own code). A test fixture named by TEST_F, TEST_P, INSTANTIATE_TEST_SUITE_P and
the like (which paste and quote its name) is brought into the anonymous
namespace by a using-declaration where a case naming it is still outside the
file's block; inside it, the fixture is found as it is.

Running it again changes nothing; after new code lands, it brings the new code
into the same form. Needs libclang's Python bindings (Debian: python3-clang-14),
and compile_commands.json of a configured build
(cmake --preset dev). Formats the files it changes with clang-format-14.

With --check it changes nothing, names each file not in the form and exits
non-zero if there is one (CI runs it over every project .cpp).

It reads the files N at a time (--jobs N; half the cores unless given) and
says on standard error how many it has read as it goes.

  scripts/file-namespaces.py [-p BUILD_DIR] [--jobs N] [--dry-run | --check] [FILE|FOLDER...]
"""
import argparse
import bisect
import concurrent.futures
import ctypes
import functools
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
# gtest's macros that declare a case or a suite, and a quick look for one.
CASE_MACROS = set(PASTING_MACROS) | {"TEST"}
CASE_USE = re.compile(r"\b(%s)\s*\(" % "|".join(sorted(CASE_MACROS)))
# Declarations that stay directly in the anonymous namespace.
KEPT_OUT_KINDS = {K.USING_DIRECTIVE, K.USING_DECLARATION, K.NAMESPACE_ALIAS}
NAMESPACE_SCOPES = (K.NAMESPACE, K.TRANSLATION_UNIT, K.LINKAGE_SPEC)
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


@functools.lru_cache(maxsize=None)
def real_path(name):
    return os.path.realpath(name)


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
    def __init__(self, path, args, text):
        self.path = path
        self.ns = namespace_name(path)
        self.text = text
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
        # (start, end of its function, name or None for all) of a using-declaration
        # of a helper, or a using-directive of the file's namespace, in a function
        self.local_using = []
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
        if not name or real_path(name) != self.real_path:
            return None
        return offset.value

    def own_cursors(self, root):
        """The cursors of the file's own declarations, all the way down; the
        headers' are skipped whole."""
        for top in root.get_children():
            if self.in_file(top):
                yield from top.walk_preorder()

    def in_file(self, cursor):
        return cursor.location.file is not None and real_path(cursor.location.file.name) == self.real_path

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
            and real_path(decl.location.file.name) == self.real_path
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

    def from_macro(self, cursor):
        """Whether a macro declared it (gtest's INSTANTIATE_TEST_SUITE_P declares statics)."""
        offset = cursor.location.offset
        return self.data[offset : offset + len(cursor.spelling)] != cursor.spelling.encode()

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
                and not self.from_macro(child)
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
        would show the helper to the next file of the batch. One in a function
        stays, and the uses after it in the function need no qualifier."""
        for cursor in self.own_cursors(root):
            parent = cursor.semantic_parent
            if cursor.kind == K.USING_DIRECTIVE and parent is not None and parent.kind not in NAMESPACE_SCOPES:
                if any(c.kind == K.NAMESPACE_REF and c.spelling == self.ns for c in cursor.get_children()):
                    self.local_using.append((cursor.extent.start.offset, parent.extent.end.offset, None))
                continue
            if cursor.kind != K.USING_DECLARATION or not self.in_file(cursor):
                continue
            if parent is not None and parent.kind == K.NAMESPACE and parent.spelling == "":
                continue  # a fixture brought in for gtest's macros
            refs = [c for c in cursor.get_children() if c.kind in (K.OVERLOADED_DECL_REF, K.DECL_REF_EXPR, K.TYPE_REF, K.TEMPLATE_REF)]
            if not refs or refs[-1].kind not in REFERENCE_KINDS:
                continue
            decl, home = self.referenced_helpers(refs[-1])
            start = cursor.extent.start.offset
            if decl is None or self.is_inside(start, home):
                continue
            if parent is not None and parent.kind not in NAMESPACE_SCOPES:
                self.local_using.append((start, parent.extent.end.offset, decl.spelling))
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
        for cursor in self.own_cursors(root):
            if cursor.kind not in REFERENCE_KINDS:
                continue
            decl, home = self.referenced_helpers(cursor)
            if decl is None:
                continue
            offset = self.offset(cursor.location)
            if offset is None or offset in seen or self.is_inside(offset, home):
                continue
            if any(a <= offset < b and name in (None, decl.spelling) for a, b, name in self.local_using):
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
        tu, errors = parse(index, self.path, self.args, self.text)
        if errors:
            return None, errors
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
            if point > position:  # not inside what an earlier cut removes
                out.append(self.data[position:point])
                position = point
            for offset, _, text in events:
                if offset == point:
                    out.append(text.encode())
            for start, end in cuts:
                if start == point:
                    position = max(position, end)
        out.append(self.data[position:])
        return b"".join(out)


def parse(index, path, args, text):
    """The file parsed with text for its contents: (unit, []), or (None, its first error)."""
    tu = index.parse(
        path,
        args=args,
        unsaved_files=[(path, text)],
        options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD,
    )
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        return None, ["does not parse: %s" % errors[0]]
    return tu, []


class Cases(Rewriter):
    """Moves a test file's cases into the file's namespace.

    A case (TEST, TEST_F, INSTANTIATE_TEST_SUITE_P, ...) at namespace scope
    outside `namespace { namespace <Stem>_cpp { ... } }` goes into such a block,
    joined to the block right before it when nothing else stands between. There
    the file's helpers need no qualifier: `<Stem>_cpp::` goes from the names in
    the case, a using-declaration of a helper inside it goes, and so does the
    using-declaration that brought a fixture out for gtest's macros. A case
    naming something of the same name as a helper is left as it is and said, as
    inside the block the helper would hide it."""

    BLOCK_OPEN = "namespace {\nnamespace %s {\n\n"
    BLOCK_CLOSE = "\n}  // namespace %s\n}  // namespace\n"

    def tokens(self, tu):
        """(spelling, kind, start, end) of the file's tokens, leaving out comments
        and preprocessor directives."""
        out = []
        directive_end = -1
        line = 0
        for token in tu.get_tokens(extent=tu.cursor.extent):
            start = token.extent.start.offset
            if token.kind == ci.TokenKind.COMMENT or start < directive_end or not self.in_file(token):
                continue
            if token.spelling == "#" and token.location.line != line:
                end = self.line_end(start)
                while self.data[: end - 1].endswith(b"\\"):
                    end = self.line_end(end)
                directive_end = end
                continue
            line = token.location.line
            out.append((token.spelling, token.kind, start, token.extent.end.offset))
        return out

    @staticmethod
    def matching(tokens, i):
        """The index of the bracket that closes the one at i."""
        opening = tokens[i][0]
        closing = {"(": ")", "{": "}", "[": "]"}[opening]
        depth = 0
        for j in range(i, len(tokens)):
            if tokens[j][0] == opening:
                depth += 1
            elif tokens[j][0] == closing:
                depth -= 1
                if depth == 0:
                    return j
        return len(tokens) - 1

    @staticmethod
    def scope_of(tokens, i):
        """What the brace at i opens: ("namespace", name), ("linkage", "") or ("other", "")."""
        j = i - 1
        while j >= 0 and (tokens[j][1] == ci.TokenKind.IDENTIFIER or tokens[j][0] == "::"):
            j -= 1
        if j >= 0 and tokens[j][0] == "namespace":
            return ("namespace", "".join(t[0] for t in tokens[j + 1 : i]))
        if i >= 2 and tokens[i - 1][1] == ci.TokenKind.LITERAL and tokens[i - 2][0] == "extern":
            return ("linkage", "")
        return ("other", "")

    def own_using(self, tokens, i):
        """The name of `using <Stem>_cpp::name;` at i, or None."""
        if (
            tokens[i][0] == "using"
            and i + 4 < len(tokens)
            and tokens[i + 1][0] == self.ns
            and tokens[i + 2][0] == "::"
            and tokens[i + 4][0] == ";"
        ):
            return tokens[i + 3][0]
        return None

    def delete_line(self, start, end, what):
        line, after = self.line_start(start), self.line_end(end)
        if self.data[line:start].strip() or self.data[end:after].strip():
            self.problems.append("%s: remove by hand" % what)
        else:
            self.deletes.append((line, after))

    def find(self, tokens):
        """The cases outside the file's namespace as (start, end, enclosing
        namespaces), the anonymous namespaces that end with a block of the
        file's namespace (their closing brace's end -> where that block's
        closing lines start), and the fixtures the cases name."""
        cases, joinable, fixtures = [], {}, set()
        stack = []  # (kind, name, index of the brace)
        own_close = None  # the last brace that closed a block of the file's namespace
        i = 0
        while i < len(tokens):
            spelling, kind, start, end = tokens[i]
            if spelling == "{":
                stack.append(self.scope_of(tokens, i) + (i,))
            elif spelling == "}" and stack:
                scope = stack.pop()
                if scope[:2] == ("namespace", self.ns):
                    own_close = i
                elif scope[:2] == ("namespace", "") and own_close is not None:
                    # Between the two braces only fixtures' using-declarations, which go.
                    j = own_close + 1
                    while j < i and self.own_using(tokens, j):
                        j += 5
                    if j == i:
                        joinable[end] = (self.line_start(tokens[own_close][2]), tuple(s[1] for s in stack))
            elif (
                kind == ci.TokenKind.IDENTIFIER
                and spelling in CASE_MACROS
                and i + 1 < len(tokens)
                and tokens[i + 1][0] == "("
                and all(s[0] != "other" for s in stack)
            ):
                close = self.matching(tokens, i + 1)
                argument = PASTING_MACROS.get(spelling)
                if argument is not None:
                    depth, index = 0, 0
                    for t in tokens[i + 2 : close]:
                        depth += t[0] in ("(", "<", "[", "{")
                        depth -= t[0] in (")", ">", "]", "}")
                        index += t[0] == "," and depth == 0
                        if index == argument and t[1] == ci.TokenKind.IDENTIFIER:
                            fixtures.add(t[0])
                            break
                last = close
                if close + 1 < len(tokens) and tokens[close + 1][0] == "{":
                    last = self.matching(tokens, close + 1)
                elif close + 1 < len(tokens) and tokens[close + 1][0] == ";":
                    last = close + 1
                names = [s[1] for s in stack if s[0] == "namespace"]
                if names[-2:] != ["", self.ns]:
                    if self.ns in names:
                        line = self.data.count(b"\n", 0, start) + 1
                        self.problems.append("the case at line %d: in the file's namespace, but not directly" % line)
                    else:
                        cases.append((start, tokens[last][3], tuple(s[1] for s in stack)))
                i = last + 1
                continue
            i += 1
        return cases, joinable, fixtures

    def clean_case(self, tokens, start, end, at_file_scope):
        """Drops the qualifiers and using-declarations of helpers in a moved case."""
        for i, (spelling, kind, offset, _) in enumerate(tokens):
            if offset < start or offset >= end:
                continue
            name = self.own_using(tokens, i)
            if name:
                self.delete_line(offset, tokens[i + 4][3], "using-declaration of helper %s" % name)
                continue
            if spelling != self.ns or i + 1 >= len(tokens) or tokens[i + 1][0] != "::":
                continue
            if i > 0 and tokens[i - 1][0] == "using":
                continue
            cut = offset
            if i > 0 and tokens[i - 1][0] == "::":
                before = tokens[i - 2] if i > 1 else None
                if before and (before[1] == ci.TokenKind.IDENTIFIER or before[0] == ">"):
                    continue  # another namespace's helpers
                if not at_file_scope:
                    continue
                cut = tokens[i - 1][2]
            self.deletes.append((cut, tokens[i + 1][3]))

    def hidden(self, tu, ranges):
        """Names in the cases that the file's helpers would hide inside the block."""
        cursors = list(self.own_cursors(tu.cursor))
        helpers = set()
        for cursor in cursors:
            if cursor.kind == K.NAMESPACE and cursor.spelling == self.ns:
                helpers.update(c.spelling for c in cursor.get_children() if c.spelling)
        for cursor in cursors:
            if cursor.kind not in REFERENCE_KINDS - {K.NAMESPACE_REF}:
                continue
            offset = self.offset(cursor.location)
            if offset is None or not any(a <= offset < b for a, b in ranges):
                continue
            decl = cursor.referenced
            if decl is None or decl.spelling not in helpers:
                continue
            parent = decl.semantic_parent
            if parent is None or parent.kind not in (K.NAMESPACE, K.TRANSLATION_UNIT) or parent.spelling == self.ns:
                continue
            before = self.data[self.line_start(offset) : offset].rstrip()
            if before.endswith((b"::", b".", b"->")):
                continue
            line = self.data.count(b"\n", 0, offset) + 1
            self.problems.append(
                "line %d: %s would name the helper of that name inside the namespace: rename one" % (line, decl.spelling)
            )

    def run(self, index):
        self.real_path = os.path.realpath(self.path)
        tu, errors = parse(index, self.path, self.args, self.text)
        if errors:
            return None, errors
        tokens = self.tokens(tu)
        cases, joinable, fixtures = self.find(tokens)
        if not cases:
            return None, self.problems
        self.hidden(tu, [(start, end) for start, end, _ in cases])
        if self.problems:
            return None, self.problems
        # Runs of cases with nothing but space and comments between.
        runs = []
        for start, end, scope in cases:
            start = self.start_with_comments(start)
            if runs and runs[-1][2] == scope and not self.data[runs[-1][1] : start].strip():
                runs[-1][1] = self.line_end(end)
            else:
                runs.append([start, self.line_end(end), scope])
        starts = [t[2] for t in tokens]
        for start, end, scope in runs:
            self.clean_case(tokens, start, end, not scope)
            previous = bisect.bisect_left(starts, start) - 1
            join = joinable.get(tokens[previous][3]) if previous >= 0 else None
            if join and join[1] == scope:
                self.deletes.append((join[0], self.line_end(tokens[previous][2])))
            else:
                self.inserts.append((start, 1, self.BLOCK_OPEN % self.ns))
            self.inserts.append((end, 0, self.BLOCK_CLOSE % self.ns))
        # The fixtures' using-declarations in the anonymous namespace.
        depth = []
        for i, (spelling, _, offset, _) in enumerate(tokens):
            if spelling == "{":
                depth.append(self.scope_of(tokens, i)[:2])
            elif spelling == "}" and depth:
                depth.pop()
            elif depth and depth[-1] == ("namespace", ""):
                name = self.own_using(tokens, i)
                if name in fixtures:
                    self.delete_line(offset, tokens[i + 4][3], "using-declaration of fixture %s" % name)
        return self.apply(), self.problems


def rewrite(job):
    path, args, dry_run = job
    text = open(path, "rb").read().decode("utf-8")
    changed, problems = False, []
    # The cases first: once inside, they need no qualifier put in.
    passes = [Cases] if CASE_USE.search(text) else []
    try:
        index = ci.Index.create()
        for kind in passes + [Rewriter]:
            new, found = kind(path, args, text).run(index)
            problems += found
            if found and found[0].startswith("does not parse"):
                return path, False, problems  # what an earlier pass made is not written
            if new is not None:
                text, changed = new.decode("utf-8"), True
    except Exception as error:  # one file's trouble must not stop the others
        return path, False, ["failed: %r" % error]
    if changed and not dry_run:
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        subprocess.run(["clang-format-14", "--style=file", "-i", path], check=True, cwd=ROOT)
    return path, changed, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-p", "--build-dir", default=os.path.join(ROOT, "build-dev"))
    # Half the cores: libclang parses each file for seconds, and a machine
    # shared with a build stays usable. More with --jobs.
    default_jobs = max(1, (os.cpu_count() or 2) // 2)
    parser.add_argument(
        "--jobs",
        type=int,
        default=default_jobs,
        help="files read at once (default: half the cores, here %d)" % default_jobs,
    )
    parser.add_argument("--dry-run", action="store_true", help="name the files that would change")
    parser.add_argument(
        "--check",
        action="store_true",
        help="change nothing; name each file not in the form and exit non-zero if any is"
        " (configures the build folder first)",
    )
    parser.add_argument("paths", nargs="*", help="files or folders (default: all the project's)")
    options = parser.parse_args()
    if options.jobs < 1:
        parser.error("--jobs takes a count of 1 or more")
    dry_run = options.dry_run or options.check

    if options.check:
        compile_commands.configure_dev(os.path.abspath(options.build_dir), ROOT)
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
        jobs.append((path, compile_args(entry), dry_run))
    # The fuzz targets are built by tests/fuzz/run.sh, each on its own.
    fuzz = os.path.join(ROOT, "tests", "fuzz")
    for name in sorted(os.listdir(fuzz)):
        path = os.path.join(fuzz, name)
        if name.endswith(".cpp") and any(path == w or path.startswith(w + os.sep) for w in wanted):
            jobs.append((path, ["-std=c++20", "-I" + os.path.join(ROOT, "CorvaneCore")], dry_run))
    if not jobs:
        sys.exit("corvane: no project sources in %s match" % database)

    # libclang takes seconds a file: say what is under way, and how far it is.
    files = "%d file%s" % (len(jobs), "" if len(jobs) == 1 else "s")
    print(
        "corvane: %s, %d at a time (--jobs); libclang reads each for seconds"
        % (
            ("checking %s for the file-private namespaces" if dry_run else "bringing %s into the file-private namespaces")
            % files,
            options.jobs,
        ),
        file=sys.stderr,
        flush=True,
    )
    step = max(1, len(jobs) // 20)
    changed, troubled = [], 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=options.jobs) as pool:
        for done, (path, did_change, problems) in enumerate(pool.map(rewrite, sorted(jobs)), 1):
            if done % step == 0 and done < len(jobs):
                print("corvane: %d of %d files read" % (done, len(jobs)), file=sys.stderr, flush=True)
            name = os.path.relpath(path, ROOT)
            if did_change:
                changed.append(name)
                if not options.check:
                    print("%s %s" % ("would change" if dry_run else "changed", name))
            for problem in problems:
                if options.check and problem.startswith("does not parse"):
                    # libclang 14 lags behind the compiler (a lambda capturing a
                    # structured binding); the build still compiles the file.
                    print("corvane: %s: not checked, as libclang %s" % (name, problem), file=sys.stderr)
                    continue
                troubled += 1
                print("corvane: %s: %s" % (name, problem), file=sys.stderr)
    if options.check:
        for name in changed:
            print("corvane: %s is not in the form of the file-private namespaces" % name)
        if changed:
            print("corvane: scripts/file-namespaces.py %s brings them into it" % " ".join(changed))
        else:
            print("corvane: all %d files are in the form of the file-private namespaces" % len(jobs))
        return 1 if changed or troubled else 0
    print("corvane: %d of %d files %s" % (len(changed), len(jobs), "to change" if dry_run else "changed"))
    return 1 if troubled else 0


if __name__ == "__main__":
    sys.exit(main())
