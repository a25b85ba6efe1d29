#!/usr/bin/env python3
"""The bash completion offers every command and option that `corvish <command> -h` lists, and
after a command whose usage names a HOST, the hosts that corvish added (`corvish list`).

The help is read here with its own parser, independent of the completion's awk, and the
completion function is run by a real bash the way readline runs it.
Usage: completion_test.py COMPLETION_FILE CORVISH
"""
import os
import re
import subprocess
import sys
import tempfile

completion, corvish = (os.path.abspath(a) for a in sys.argv[1:3])
home = tempfile.TemporaryDirectory()
env = dict(os.environ, LC_ALL="C", HOME=home.name)
failures = []

# Hosts that corvish added: two by `add`, one Host line of several words (and a pattern) that
# runs corvish connect, one in another file; and a host that does not run corvish.
os.mkdir(os.path.join(home.name, ".ssh"))
for args in (["-i", "h1"], ["-i", "h2"], ["-i", "o1", "-s", "~/other"]):
    subprocess.run([corvish, "add", "-r", "r1", *args], check=True, capture_output=True, env=env)
with open(os.path.join(home.name, ".ssh", "config"), "a") as f:
    f.write("Host alias1 alias2 *.x\n    ProxyCommand /c connect --region-id=r1 "
            "--instance-id=h1 --config-file=/k\nHost plain\n    User me\n")
hosts = {"h1", "h2", "alias1", "alias2"}


def help_text(*words):
    return subprocess.run([corvish, *words, "-h"], check=True, capture_output=True,
                          text=True, env=env).stdout


def section(text, title):
    """The lines of one section of the help: from "title:" to the next blank line."""
    lines = text.split("\n")
    start = lines.index(title + ":") + 1
    end = lines.index("", start)
    return lines[start:end]


def listed_commands():
    return [line.split()[0] for line in section(help_text(), "Available Commands")]


def listed_options(*words):
    """{name: takes_value} for every "-s, --long type   help" line."""
    options = {}
    for line in section(help_text(*words), "Flags"):
        left = re.split(r" {3,}", line.strip())[0]
        names = re.findall(r"(?<!\S)--?[\w-]+", left)
        takes_value = not left.split()[-1].startswith("-")
        options.update({name: takes_value for name in names})
    return options


def complete(*words):
    """What the completion offers after `corvish WORDS...` (the last word being typed); an
    offer of the shell's file completion shows as "<files>"."""
    script = f"""
source {completion!r} || exit 3
compopt() {{ [[ $* == *default* ]] && echo '<files>'; }}
COMP_WORDS=(corvish {' '.join(repr(w) for w in words)})
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_corvish {corvish!r} {words[-1]!r} {(['corvish', *words][-2])!r}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    with tempfile.TemporaryDirectory() as empty:  # a value's file completion finds nothing
        out = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], check=True,
                             capture_output=True, text=True, env=env, cwd=empty).stdout
    return set(out.split())


def takes_host(command):
    return re.search(rf"^  corvish {command} \[flags\] \[HOST\]$", help_text(command), re.M)


def expect(what, offered, wanted):
    missing = set(wanted) - offered
    if missing:
        failures.append(f"{what}: not offered {sorted(missing)} (offered {sorted(offered)})")


commands = listed_commands()
if not commands:
    failures.append("the help lists no command")
if missing := {"doctor", "forward", "remove"} - {c for c in commands if takes_host(c)}:
    failures.append(f"no HOST in the usage of {sorted(missing)}")
expect("corvish <TAB>", complete(""), commands)
expect("corvish -<TAB>", complete("-"), listed_options())
for command in commands:
    options = listed_options(command)
    expect(f"corvish {command} -<TAB>", complete(command, "-"), options)
    # After a command, a word that is no option gets the hosts corvish added, where the
    # command takes a HOST, and nothing elsewhere.
    host_cases = [((command, ""), set())]
    if takes_host(command):
        host_cases = [
            ((command, ""), hosts),
            ((command, "h"), {"h1", "h2"}),
            ((command, "h1", ""), set()),  # one host at most
            ((command, "-s", "~/other", ""), {"o1"}),
            ((command, "--ssh-config=~/other", ""), {"o1"}),
            ((command, "--ssh-config", "=", "~/other", ""), {"o1"}),
        ]
    for words, wanted in host_cases:
        if (offered := complete(*words)) != wanted:
            failures.append(f"corvish {' '.join(words)}<TAB>: offered {sorted(offered)}, "
                            f"not {sorted(wanted)}")
    for name, takes_value in options.items():
        # A value is a path or an id: the shell's file completion, nothing of corvish. After
        # a flag, what follows a command.
        offered = complete(command, name, "")
        if offered != ({"<files>"} if takes_value else hosts if takes_host(command) else set()):
            failures.append(f"corvish {command} {name} <TAB>: offered {sorted(offered)}")
        if takes_value:
            # The value is skipped when the command is found after it.
            expect(f"corvish {name} x {command} -<TAB>", complete(name, "x", command, "-"),
                   options)
expect("corvish co<TAB>", complete("co"), [c for c in commands if c.startswith("co")])

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
