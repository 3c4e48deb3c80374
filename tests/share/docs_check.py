#!/usr/bin/env python3
"""Checks README.md and docs/*.md of a source tree.

  docs_check.py SOURCE_DIR      checks the tree; exit status 1 and one line per fault
  docs_check.py --self-test     runs the check on small trees with known faults

Links: every relative link or image ([text](path), ![alt](path)) points at a file or
folder that exists, relative to the page; a #part of a link to a Markdown page names one
of its headings (as the page's anchors are made: lower case, punctuation dropped, spaces
to hyphens). Addresses with a scheme (https:, mailto:) are left alone.

Commands: in every ```sh block, the program of each command line (the first word after
any VAR=value, "(" or "sudo", and the first word after each ";", "&&" or "||") must
exist:
  build/...    a program the build makes: an add_executable() target of the tree's
               CMake files, named by the path's last part
  scripts/...  a file of the tree with its run bit set (a reader runs it as written)
  a bare name  a shell builtin, or a command of SYSTEM_COMMANDS, each with the Debian
               package that provides it, which must be one that scripts/install-deps.sh
               names (any job) or one of BASE_PACKAGES
Comment lines, the lines after a trailing backslash and blank lines are skipped.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile

# Commands the pages tell the reader to run, by the Debian package that provides them.
SYSTEM_COMMANDS = {
    "apt": "apt",
    "cmake": "cmake",
    "ctest": "cmake",
    "convert": "imagemagick",
    "grep": "grep",
    "journalctl": "systemd",
    "loginctl": "systemd",
    "systemctl": "systemd",
    "man": "man-db",
    "mosquitto_sub": "mosquitto-clients",
    "paplay": "pulseaudio-utils",
    "sox": "sox",
    "sudo": "sudo",
}

# Packages every Debian 12 system has (priority required or important), and sudo, which
# a user who is not root has by definition of the instructions that use it.
BASE_PACKAGES = {"apt", "grep", "sudo"}

SHELL_BUILTINS = {"cd", "eval", "export", "source", ".", "set", "unset", "echo", "exec",
                  "test", "[", "true", "false", "time"}


def install_deps_packages(root):
    """Every package scripts/install-deps.sh names, for any job."""
    script = os.path.join(root, "scripts", "install-deps.sh")
    if not os.path.isfile(script):
        return set()
    out = subprocess.run(["bash", script, "--list", "--test"], capture_output=True,
                         text=True, check=True).stdout
    return set(out.split())


def executable_targets(root):
    """Names of the add_executable() targets in the tree's CMakeLists.txt files."""
    names = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        if "CMakeLists.txt" in files:
            with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8") as f:
                names.update(re.findall(r"add_executable\(\s*([A-Za-z0-9_.+-]+)", f.read()))
    return names


def heading_anchors(path):
    anchors = set()
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_fence = not in_fence
            elif not in_fence and line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                title = re.sub(r"[^\w\- ]", "", title)
                anchors.add(title.replace(" ", "-"))
    return anchors


LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def check_links(page, text, faults, counts):
    in_fence = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue
            counts["links"] += 1
            path, _, part = target.partition("#")
            where = f"{page}:{number}"
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path \
                else page
            if not os.path.exists(resolved):
                faults.append(f"{where}: link to {target}: no such file")
            elif part and resolved.endswith(".md") and part not in heading_anchors(resolved):
                faults.append(f"{where}: link to {target}: no heading #{part} there")


def command_words(line):
    """The program of each command of a shell line: the first word, and the first word
    after each ";", "&&", "||", "&" or "(", and inside each "$(...)". A program
    after "|" reads what the line makes and may be the reader's own; it is not checked."""
    words = []
    for inner in re.findall(r"\$\(([^()]*)\)", line):
        words += command_words(inner)
    try:
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
        lexer.whitespace_split = True
        tokens = list(lexer)
    except ValueError:
        return words + line.split()[:1]
    expect = True
    for token in tokens:
        if token in (";", "&&", "||", "&", "("):
            expect = True
        elif token in ("|", ")"):
            expect = False
        elif expect:
            if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", token):
                continue
            words.append(token)
            expect = token == "sudo"
    return words


def check_commands(root, page, text, targets, packages, faults, counts):
    in_sh = False
    continued = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("```"):
            in_sh = not in_sh and line.strip() in ("```sh", "```bash", "```shell")
            if line.strip() == "```":
                in_sh = False
            continued = False
            continue
        if not in_sh:
            continue
        stripped = line.strip()
        was_continued = continued
        continued = stripped.endswith("\\")
        if was_continued or not stripped or stripped.startswith("#"):
            continue
        for program in command_words(stripped):
            counts["commands"] += 1
            where = f"{page}:{number}"
            if program.startswith("build/"):
                if os.path.basename(program) not in targets:
                    faults.append(f"{where}: {program}: the build makes no such program")
            elif program.startswith("scripts/"):
                path = os.path.join(root, program)
                if not os.path.isfile(path):
                    faults.append(f"{where}: {program}: no such script")
                elif not os.access(path, os.X_OK):
                    faults.append(f"{where}: {program}: not executable")
            elif "/" in program:
                faults.append(f"{where}: {program}: neither build/ nor scripts/")
            elif program in SHELL_BUILTINS:
                continue
            elif program not in SYSTEM_COMMANDS:
                faults.append(f"{where}: {program}: not a program of the tree nor a known "
                              "system command (tests/share/docs_check.py SYSTEM_COMMANDS)")
            elif SYSTEM_COMMANDS[program] not in packages | BASE_PACKAGES:
                faults.append(f"{where}: {program}: its package {SYSTEM_COMMANDS[program]} "
                              "is not installed by scripts/install-deps.sh")


def check(root, counts=None):
    counts = counts if counts is not None else {}
    counts.update(links=0, commands=0)
    root = os.path.abspath(root)
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, name) for name in os.listdir(docs)
                        if name.endswith(".md"))
    targets = executable_targets(root)
    packages = install_deps_packages(root)
    faults = []
    for page in pages:
        if not os.path.isfile(page):
            faults.append(f"{page}: missing")
            continue
        with open(page, encoding="utf-8") as f:
            text = f.read()
        check_links(page, text, faults, counts)
        check_commands(root, page, text, targets, packages, faults, counts)
    return [fault.replace(root + os.sep, "") for fault in faults]


def self_test():
    """A clean tree passes; each planted fault is reported once, by its line."""
    clean_readme = ("# T\n\nSee [a](docs/a.md#usage) and ![p](docs/p.png).\n\n```sh\n"
                    "scripts/run.sh\nbuild/quillon-x --help | grep x\n"
                    "sudo apt install ./x.deb   # comment\n"
                    "eval \"$(scripts/run.sh)\"; (cd build && ctest -L x)\n```\n")
    clean_docs = "# A\n\n## Usage\n\nBack to [README](../README.md).\n"
    cases = [
        ("clean tree", clean_readme, [], True),
        ("broken link", clean_readme + "[gone](docs/gone.md)\n", ["docs/gone.md: no such file"],
         True),
        ("missing heading", clean_readme + "[x](docs/a.md#nowhere)\n", ["no heading #nowhere"],
         True),
        ("missing program", clean_readme + "```sh\nbuild/quillon-nothing -v\n```\n",
         ["build/quillon-nothing: the build makes no such program"], True),
        ("missing script", clean_readme + "```sh\nscripts/nothing.sh\n```\n",
         ["scripts/nothing.sh: no such script"], True),
        ("script without run bit", clean_readme + "```sh\nscripts/plain.sh start\n```\n",
         ["scripts/plain.sh: not executable"], True),
        ("unknown command", clean_readme + "```sh\nfrobnicate --all\n```\n",
         ["frobnicate: not a program of the tree"], True),
        ("command after &&", clean_readme + "```sh\ncd build && nothing-here\n```\n",
         ["nothing-here: not a program of the tree"], True),
        ("package not installed", clean_readme + "```sh\npaplay x.wav\n```\n",
         ["paplay: its package pulseaudio-utils is not installed"], True),
    ]
    failed = 0
    for name, readme, expected, _ in cases:
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "docs"))
            os.makedirs(os.path.join(tree, "scripts"))
            with open(os.path.join(tree, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
            with open(os.path.join(tree, "docs", "a.md"), "w", encoding="utf-8") as f:
                f.write(clean_docs)
            open(os.path.join(tree, "docs", "p.png"), "wb").close()
            for script, mode in (("run.sh", 0o755), ("plain.sh", 0o644)):
                path = os.path.join(tree, "scripts", script)
                with open(path, "w", encoding="utf-8") as f:
                    f.write("#!/bin/sh\n")
                os.chmod(path, mode)
            with open(os.path.join(tree, "scripts", "install-deps.sh"), "w",
                      encoding="utf-8") as f:
                f.write("#!/bin/sh\necho cmake\n")
            with open(os.path.join(tree, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write("add_executable(quillon-x main.cpp)\n")
            faults = check(tree)
            ok = len(faults) == len(expected) and all(
                any(want in fault for fault in faults) for want in expected)
            if not ok:
                failed += 1
                print(f"self-test {name}: expected {expected}, got {faults}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases as expected")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    counts = {}
    faults = check(sys.argv[1], counts)
    for fault in faults:
        print(fault)
    if faults:
        print(f"docs check: {len(faults)} faults", file=sys.stderr)
        return 1
    print(f"docs check: all {counts['links']} links and {counts['commands']} programs of "
          "README.md and docs/*.md found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
