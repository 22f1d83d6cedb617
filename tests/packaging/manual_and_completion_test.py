#!/usr/bin/env python3
"""klycam's manual page and bash completion against what klycam itself says it takes.

Every command of 'klycam --help' must have its section in klycam.1 and be completed,
and no other; every option of 'klycam COMMAND --help' must be described in that
command's section and be completed after it. The page must format without a warning.

usage: manual_and_completion_test.py KLYCAM MANUAL COMPLETION
"""
import os
import re
import shutil
import subprocess
import sys

klycam, manual, completion = sys.argv[1:4]
failures = []
if not os.path.exists("/usr/share/bash-completion/bash_completion") or not shutil.which("groff"):
    print("skipped: needs bash-completion and groff (scripts/install-deps.sh --all)")
    sys.exit(77)


def fail(message):
    failures.append(message)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def options_of(help_text):
    """The options a command's --help names in its usage lines and its option lines."""
    usage, _, rest = help_text.partition("\n\n")
    lines = [usage] + [l for l in rest.splitlines() if re.match(r"\s+-", l)]
    found = set()
    for line in lines:
        found.update(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", line))
    # The options before the command belong to klycam, described under OPTIONS.
    return sorted(found - {"--camera"})


top = run(klycam, "--help")
commands = re.findall(r"^  (\S+)\s", top.split("commands:\n", 1)[1].split("\n\n", 1)[0], re.M)
if len(commands) < 10:
    fail(f"'klycam --help' lists only {commands}")

page = open(manual, encoding="utf-8").read().replace("\\-", "-")
sections = {}
for part in re.split(r"^\.SS ", page, flags=re.M)[1:]:
    name = part.split()[0]
    body = re.split(r"^\.SH ", part, flags=re.M)[0]
    sections[name] = body
if sorted(sections) != sorted(commands):
    fail(f"manual sections {sorted(sections)} differ from the commands {sorted(commands)}")

completion_setup = (
    "source /usr/share/bash-completion/bash_completion\n"
    f"source '{completion}'\n"
    'complete_line() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*";'
    ' COMP_POINT=${#COMP_LINE}; COMPREPLY=();'
    ' _klycam klycam "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}";'
    ' printf "%s\\n" "${COMPREPLY[@]}"; }\n'
)


def completed(*words):
    script = completion_setup + "complete_line " + " ".join(f"'{w}'" for w in words)
    out = subprocess.run(["bash", "-c", script], check=True, capture_output=True, text=True)
    return set(out.stdout.split())


if completed("klycam", "") != set(commands):
    fail(f"'klycam <TAB>' completes {sorted(completed('klycam', ''))}, not {sorted(commands)}")
for global_option in ("--camera", "--usb", "--quiet", "--version", "--help"):
    if global_option not in top:
        fail(f"{global_option} is not in 'klycam --help'")
    if global_option not in completed("klycam", "--"):
        fail(f"'klycam --<TAB>' does not complete {global_option}")
    if not re.search(r"^\.(TP|B|BR|BI)?.*" + re.escape(global_option), page.split(".SH COMMANDS")[0], re.M):
        fail(f"{global_option} is not under OPTIONS in the manual")

checked = 0
for command in commands:
    options = options_of(run(klycam, command, "--help"))
    offered = completed("klycam", command, "-")
    # after the global options too
    if command not in completed("klycam", "--camera", "x.img", command[:2]):
        fail(f"'klycam --camera x.img {command[:2]}<TAB>' does not complete {command}")
    for option in options:
        checked += 1
        if option not in sections.get(command, ""):
            fail(f"{command} {option}: not in the manual's section for {command}")
        if option not in offered:
            fail(f"{command} {option}: not completed after 'klycam {command} -'")
if checked < 20:
    fail(f"only {checked} options found in the commands' --help")

version = run(klycam, "--version").split()[1]
if not re.search(r'^\.TH KLYCAM 1 "[0-9-]+" "Kly4qzt ' + re.escape(version) + '"', page, re.M):
    fail(f"the manual's .TH line does not name version {version}")

warnings = subprocess.run(["groff", "-man", "-ww", "-z", manual], capture_output=True, text=True)
if warnings.returncode != 0 or warnings.stderr:
    fail("groff: " + warnings.stderr)

for f in failures:
    print("FAIL:", f)
print(f"{len(commands)} commands, {checked} options checked")
sys.exit(1 if failures else 0)
