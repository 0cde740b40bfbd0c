#!/usr/bin/env python3
"""Fails when a file includes a header of a library its target does not link,
when libraries link one another in a cycle, when a library links one whose
headers none of its files include, or when a file in src/ includes another
subsystem's private header.

Reads the manifest that CMake writes (tn_write_layering_manifest in
cmake/tn.cmake): every target with its folder, sources and link libraries.
For each target it follows the quoted includes from its sources through the
headers of the tree and checks that the library owning each included header
is the target itself or one it links, directly or through its dependencies.

A header belongs to the library that has a source of the same name beside it
(x.h and x.cpp, generated x_tdf.h and x_tdf.cpp); otherwise to the library
with sources in the nearest folder above it; include/tnsdk/<lib>/ belongs to
<lib>. Headers no library owns (test helpers) are followed but ask nothing.

Also fails on a quoted include in src/ or tests/ that is not written from an
include root ("script/script.h", not "script.h" or "../script.h").

A static library links another "in use" when one of the files its sources
reach, through every header they include, is owned by that library (or by
the archive an interface library wraps); libraries with no files in the build
(system headers) are not asked. A library generated into a folder of the
build is reached through that folder, as one more include root. A private
header is one named *_private.h; its subsystem is its first folder under
src/. Tests may include private headers.

    check_layering.py --manifest build/layering.txt --source . --gen build/gen
"""

import argparse
import os
import re
import sys

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
GENEX_RE = re.compile(r"^\$<(?:LINK_ONLY|LINK_LIBRARY:[A-Z_]+,|BUILD_INTERFACE):?(.*)>$")
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
LIBRARY_TYPES = ("STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY", "INTERFACE_LIBRARY")
# Libraries that others link, whose own links must all be in use. A shared
# library, like an executable, is a product of linking and may exist to link.
CHECKED_DEPS_TYPES = ("STATIC_LIBRARY", "OBJECT_LIBRARY")
# Folders whose files must write quoted includes from an include root.
QUALIFIED_TOPS = ("src", "tests")


class Target:
    def __init__(self, name, kind, source_dir):
        self.name = name
        self.kind = kind
        self.source_dir = source_dir
        self.sources = []
        self.links = []
        self.interface_links = []


def read_manifest(path, source_root):
    targets = {}
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) < 3:
                continue
            fact, name, rest = parts
            if fact == "target":
                kind, _, source_dir = rest.partition(" ")
                targets[name] = Target(name, kind, os.path.join(source_root, source_dir))
            elif name not in targets:
                continue
            elif fact == "source" and "$<" not in rest:
                targets[name].sources.append(os.path.normpath(os.path.join(targets[name].source_dir, rest)))
            elif fact == "link":
                targets[name].links.append(link_name(rest))
            elif fact == "ilink":
                targets[name].interface_links.append(link_name(rest))
    return targets


def link_name(item):
    item = item.split("::@", 1)[0]
    while True:
        match = GENEX_RE.match(item)
        if not match:
            return item
        item = match.group(1)


def linked_closure(targets, name):
    """The target and every one of the build it links, directly or through its dependencies."""
    seen = {name}
    pending = list(targets[name].links) + list(targets[name].interface_links)
    while pending:
        item = pending.pop()
        if item in seen or item not in targets:
            continue
        seen.add(item)
        pending.extend(targets[item].interface_links)
        if targets[item].kind == "INTERFACE_LIBRARY":
            pending.extend(targets[item].links)
    return seen


class Tree:
    def __init__(self, source_root, gen_root, targets):
        self.source_root = source_root
        self.roots = [os.path.join(source_root, "src"), os.path.join(source_root, "include"), gen_root,
                      os.path.join(source_root, "tests")]
        tree_roots = list(self.roots)
        self.targets = targets
        self.by_stem = {}
        self.by_folder = {}
        for target in targets.values():
            if target.kind not in LIBRARY_TYPES:
                continue
            for source in target.sources:
                self.by_stem[os.path.splitext(source)[0]] = target.name
                self.by_folder.setdefault(os.path.dirname(source), target.name)
                # A library generated outside the tree is reached through its own folder.
                folder = os.path.dirname(source)
                if not any(folder.startswith(root + os.sep) for root in tree_roots) and folder not in self.roots:
                    self.roots.append(folder)
        self.includes_cache = {}

    def owner(self, path):
        # Test helpers serve every test and benchmark; no library owns them.
        if path.startswith(os.path.join(self.source_root, "tests") + os.sep):
            return None
        owner = self.by_stem.get(os.path.splitext(path)[0])
        if owner:
            return owner
        sdk = os.path.join(self.source_root, "include", "tnsdk") + os.sep
        if path.startswith(sdk):
            library = path[len(sdk):].split(os.sep, 1)[0]
            return library if library in self.targets else None
        folder = os.path.dirname(path)
        while folder.startswith(self.source_root) and folder != self.source_root:
            if folder in self.by_folder:
                return self.by_folder[folder]
            folder = os.path.dirname(folder)
        return None

    def resolve(self, including, bracket, name):
        """(path, written from a root) of an include, or (None, False) outside the tree."""
        if bracket == '"':
            local = os.path.normpath(os.path.join(os.path.dirname(including), name))
            from_root = self.from_root(name)
            if from_root:
                return from_root, True
            if os.path.isfile(local):
                return local, False
            return None, False
        return self.from_root(name), True

    def from_root(self, name):
        for root in self.roots:
            candidate = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(candidate):
                return candidate
        return None

    def includes(self, path):
        """[(line number, written text, resolved path, written from a root)] of a file."""
        if path in self.includes_cache:
            return self.includes_cache[path]
        found = []
        try:
            with open(path, errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE_RE.match(line)
                    if not match:
                        continue
                    resolved, rooted = self.resolve(path, match.group(1), match.group(2))
                    if resolved:
                        found.append((number, match.group(2), resolved, rooted))
        except OSError:
            pass
        self.includes_cache[path] = found
        return found

    def relative(self, path):
        return os.path.relpath(path, self.source_root)


def provided(targets, name):
    """The library and, for an interface library, every one it wraps: whose headers count as its own."""
    names = {name}
    pending = [name]
    while pending:
        target = targets[pending.pop()]
        if target.kind != "INTERFACE_LIBRARY":
            continue
        for item in target.links + target.interface_links:
            if item in targets and item not in names:
                names.add(item)
                pending.append(item)
    return names


def link_cycles(targets):
    """One path per group of libraries that reach one another through their links, as [a, b, ..., a]."""
    edges = {}
    for name, target in targets.items():
        if target.kind in LIBRARY_TYPES:
            edges[name] = sorted({item for item in target.links + target.interface_links
                                  if item in targets and item != name and targets[item].kind in LIBRARY_TYPES})
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for root in sorted(edges):
        if root in index:
            continue
        work = [(root, 0)]
        while work:
            node, child = work.pop()
            if child == 0:
                index[node] = low[node] = len(index)
                stack.append(node)
                on_stack.add(node)
            if child < len(edges[node]):
                work.append((node, child + 1))
                item = edges[node][child]
                if item not in index:
                    work.append((item, 0))
                elif item in on_stack:
                    low[node] = min(low[node], index[item])
                continue
            if low[node] == index[node]:
                group = []
                while True:
                    item = stack.pop()
                    on_stack.discard(item)
                    group.append(item)
                    if item == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    cycles = []
    for group in sorted(groups):
        # The shortest way from the group's first library back to itself.
        start, members = group[0], set(group)
        came_from = {}
        frontier = [start]
        while start not in came_from:
            next_frontier = []
            for node in frontier:
                for item in edges[node]:
                    if item in members and item not in came_from:
                        came_from[item] = node
                        next_frontier.append(item)
            frontier = next_frontier
        path = [start]
        node = came_from[start]
        while node != start:
            path.append(node)
            node = came_from[node]
        path.append(start)
        cycles.append(list(reversed(path)))
    return cycles


def subsystem(tree, path):
    """The first folder under src/ of a file there, else None."""
    relative = tree.relative(path).split(os.sep)
    return relative[1] if len(relative) > 2 and relative[0] == "src" else None


def must_be_qualified(tree, path):
    relative = tree.relative(path)
    return relative.split(os.sep, 1)[0] in QUALIFIED_TOPS


def check(tree, targets):
    unrooted = set()
    private = set()
    unused = []
    upward = {}  # (where, written, owner) -> targets that do not link owner
    for name in sorted(targets):
        target = targets[name]
        allowed = linked_closure(targets, name)
        used = set()
        visited = set()
        pending = [s for s in target.sources if s.endswith(SOURCE_EXTENSIONS)]
        while pending:
            path = pending.pop()
            if path in visited:
                continue
            visited.add(path)
            for number, written, resolved, rooted in tree.includes(path):
                where = "%s:%d" % (tree.relative(path), number)
                if not rooted and must_be_qualified(tree, path):
                    unrooted.add('%s: "%s" is not written from an include root (src/, tests/, include/ or the '
                                 'generated folder)' % (where, written))
                home = subsystem(tree, path)
                if home and os.path.basename(resolved).endswith("_private.h") and subsystem(tree, resolved) != home:
                    private.add('%s: "%s" is a private header of subsystem %s'
                                % (where, written, subsystem(tree, resolved) or tree.relative(os.path.dirname(resolved))))
                owner = tree.owner(resolved)
                if owner:
                    used.add(owner)
                if owner and owner not in allowed:
                    upward.setdefault((where, written, owner), []).append(name)
                pending.append(resolved)
        if target.kind in CHECKED_DEPS_TYPES:
            for item in sorted(set(target.links)):
                if item not in targets or item == name:
                    continue
                libraries = provided(targets, item)
                # Libraries without files in the build (system headers) cannot be followed.
                if any(targets[library].sources for library in libraries) and not libraries & used:
                    unused.append("target %s links %s, but none of its files includes a header of %s" % (name, item, item))
    problems = ["library cycle: %s" % " -> ".join(cycle) for cycle in link_cycles(targets)]
    problems += sorted(unrooted)
    problems += sorted(private)
    problems += unused
    for (where, written, owner), names in sorted(upward.items()):
        more = " (and %d more)" % (len(names) - 1) if len(names) > 1 else ""
        problems.append('%s: "%s" is a header of library %s, which target %s%s does not link'
                        % (where, written, owner, names[0], more))
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--source", required=True, help="the source tree's root")
    parser.add_argument("--gen", required=True, help="the folder of generated headers")
    args = parser.parse_args(argv)
    source_root = os.path.abspath(args.source)
    targets = read_manifest(args.manifest, source_root)
    tree = Tree(source_root, os.path.abspath(args.gen), targets)
    problems = check(tree, targets)
    for problem in problems:
        print(problem)
    if problems:
        print("%d layering problem(s)" % len(problems))
        return 1
    print("layering: %d targets checked" % len(targets))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
