#!/usr/bin/env python3
"""The layer check on small made-up trees: what it must let through and what it must stop."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(sys.argv[1])

TABLE = """# src
<!-- layers -->
| folder | builds on |
|---|---|
| `app` | `scan` |
| `scan` | `ui` |
| `ui` | `platform` |
| `platform` | `platform/dos` |
| `platform/dos` | - |
<!-- /layers -->
"""

# (what the case shows, the files of the tree, True when the check must pass)
CASES = [
    ("includes down the layers, directly and through them",
     {"app/a.cpp": '#include "scan/s.h"\n#include "platform/dos/f.h"\n',
      "scan/s.h": '#include "ui/u.h"\n', "ui/u.h": "", "platform/dos/f.h": ""}, True),
    ("a header beside the file, and system headers",
     {"ui/u.cpp": '#include "u.h"\n#include <vector>\n#include "gen_table.h"\n', "ui/u.h": ""}, True),
    ("the platform including the ui above it",
     {"platform/dos/f.cpp": '#include "ui/u.h"\n', "ui/u.h": ""}, False),
    ("the platform including the ui above it in angle brackets",
     {"platform/dos/f.cpp": '#include <ui/u.h>\n', "ui/u.h": ""}, False),
    ("an include indented and spaced after the hash",
     {"ui/u.cpp": '  #  include "scan/s.h"\n', "scan/s.h": ""}, False),
    ("a library linking what its folder builds on",
     {"scan/CMakeLists.txt": "telvorn_library(telvorn_scan scan DEPS telvorn_ui PkgConfig::X)\n", "ui/u.h": ""}, True),
    ("a library linking a layer above it",
     {"ui/CMakeLists.txt": "telvorn_library(telvorn_ui ui\n  DEPS telvorn_platform telvorn_scan)\n", "ui/u.h": ""},
     False),
    ("a folder with no row",
     {"report/r.cpp": "", "ui/u.h": ""}, False),
]


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp) / "src"
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        (src / "README.md").write_text(table)
        stamp = pathlib.Path(tmp) / "ok"
        result = subprocess.run([sys.executable, CHECK, src, stamp], capture_output=True, text=True)
        return result.returncode == 0, stamp.exists(), result.stderr


failures = 0
for what, files, should_pass in CASES:
    passed, stamped, err = run(files)
    if passed != should_pass or stamped != should_pass:
        failures += 1
        print(f"FAIL {what}: passed={passed} stamp={stamped}\n{err}")
    else:
        print(f"ok   {what}")

cycle = TABLE.replace("| `platform/dos` | - |", "| `platform/dos` | `app` |")
passed, _, err = run({"ui/u.h": ""}, cycle)
if passed or "cycle" not in err:
    failures += 1
    print(f"FAIL a cycle in the table is refused: {err}")
else:
    print("ok   a cycle in the table is refused")

sys.exit(1 if failures else 0)
