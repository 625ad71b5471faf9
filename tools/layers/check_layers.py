#!/usr/bin/env python3
"""Check every #include "..." (and <...> naming a file of src/) under src/ against the layer table in src/README.md,
and every library's DEPS in telvorn_library() calls.

A row of the table names a folder (or a file) under src/ and the folders it builds on.
A folder may include from itself and from what it builds on, directly or through them,
and may link only those folders' libraries (telvorn_<last part of the folder>).
A file under src/ whose folder has no row is refused, so a new folder must get one.

    check_layers.py SRC_DIR [STAMP]
"""
import pathlib
import re
import sys

TABLE_START = "<!-- layers -->"
TABLE_END = "<!-- /layers -->"
# Both forms: every library has src/ on its include path, so <ui/menu.h> builds too.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
LIBRARY = re.compile(r"telvorn_library\(([^)]*)\)", re.S)
SOURCE_SUFFIXES = {".cpp", ".h", ".hpp", ".cc"}


def read_table(readme):
    text = readme.read_text(encoding="utf-8")
    try:
        body = text[text.index(TABLE_START) + len(TABLE_START):text.index(TABLE_END)]
    except ValueError:
        sys.exit(f"{readme}: no layer table between {TABLE_START} and {TABLE_END}")
    table = {}
    for line in body.splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0] or set(cells[0]) <= set("-: ") or cells[0] == "folder":
            continue
        table[cells[0]] = [d.strip("`") for d in cells[1].replace(",", " ").split() if d != "-"]
    for name, deps in table.items():
        for dep in deps:
            if dep not in table:
                sys.exit(f"{readme}: row {name} builds on {dep}, which has no row")
    return table


def closure(table):
    reach = {}

    def visit(name, path):
        if name in reach:
            return reach[name]
        if name in path:
            sys.exit("layer table has a cycle: " + " -> ".join(path + [name]))
        seen = {name}
        for dep in table[name]:
            seen |= visit(dep, path + [name])
        reach[name] = seen
        return seen

    for name in table:
        visit(name, [])
    return reach


def owner(rel, table):
    """The row a path under src/ belongs to: the longest row that is a prefix of it."""
    parts = rel.split("/")
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in table:
            return key
    return None


def link_faults(src, table, reach):
    """DEPS of telvorn_library() that the table does not allow."""
    library_folder = {"telvorn_" + row.split("/")[-1]: row for row in table if "." not in row}
    faults = []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        rel = cmake.parent.relative_to(src).as_posix()
        for call in LIBRARY.findall(cmake.read_text(encoding="utf-8")):
            words = call.split()
            me = owner(rel, table)
            if me is None or "DEPS" not in words:
                continue
            for dep in words[words.index("DEPS") + 1:]:
                if dep in ("EXTRA",):
                    break
                them = library_folder.get(dep)
                if them is not None and them not in reach[me]:
                    faults.append(f"src/{rel}/CMakeLists.txt: {words[0]} may not link {dep} ({them} is not below {me})")
    return faults


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    src = pathlib.Path(sys.argv[1]).resolve()
    table = read_table(src / "README.md")
    reach = closure(table)
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(src).as_posix()
        me = owner(rel, table)
        if me is None:
            faults.append(f"{rel}: its folder has no row in the layer table of src/README.md")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1) or m.group(2)
            if m.group(1) and (path.parent / target).is_file():
                target = (path.parent / target).resolve().relative_to(src).as_posix()
            elif not (src / target).is_file():
                continue  # a generated or system header
            them = owner(target, table)
            if them is not None and them not in reach[me]:
                faults.append(f"src/{rel}:{number}: {me} may not include {target} ({them} is not below it)")
    faults += link_faults(src, table, reach)
    stamp = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
    if faults:
        if stamp is not None:
            stamp.unlink(missing_ok=True)
        print("\n".join(faults), file=sys.stderr)
        print(f"{len(faults)} include(s) or link(s) break the layers; see the table in src/README.md", file=sys.stderr)
        return 1
    if stamp is not None:
        stamp.write_text("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
