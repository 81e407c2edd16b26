#!/usr/bin/env python3
"""No cycle among the files of src/: a header and the source of the same name are one
file here (what the header declares, the source defines), and one depends on another
where it includes it. A cycle is named with the files on it, and the test fails.

    include_cycles_test.py SOURCE_DIR
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def modules(src):
    """Each file of src/ by its module name ("services/console"), with the modules it
    includes."""
    graph = {}
    for room in sorted(os.listdir(src)):
        for name in sorted(os.listdir(os.path.join(src, room))):
            stem, extension = os.path.splitext(name)
            if extension not in (".h", ".cpp"):
                continue
            module = room + "/" + stem
            with open(os.path.join(src, room, name), encoding="utf-8") as file:
                text = file.read()
            edges = graph.setdefault(module, set())
            for included in INCLUDE.findall(text):
                target = os.path.splitext(included)[0]
                if target != module:
                    edges.add(target)
    return graph


def cycles(graph):
    """The cycles of `graph`, each once, as lists of modules."""
    found = []
    state = {}
    stack = []

    def visit(module):
        state[module] = "open"
        stack.append(module)
        for target in sorted(graph.get(module, ())):
            if target not in graph:
                continue
            if state.get(target) == "open":
                found.append(stack[stack.index(target):] + [target])
            elif target not in state:
                visit(target)
        stack.pop()
        state[module] = "done"

    for module in sorted(graph):
        if module not in state:
            visit(module)
    return found


def main():
    graph = modules(os.path.join(sys.argv[1], "src"))
    found = cycles(graph)
    for cycle in found:
        print("include cycle: " + " -> ".join(cycle))
    print(f"{len(graph)} files, {len(found)} cycles")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
