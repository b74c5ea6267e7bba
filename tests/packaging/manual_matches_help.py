#!/usr/bin/env python3
"""The manual page, the bash completion and tovipack's own --help name the
same commands and, command by command, the same options; the page renders
without a warning.

manual_matches_help.py TOVIPACK MANUAL COMPLETION VERSION
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")
failures = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)}: exit {done.returncode}: {done.stderr}")
    return done.stdout


def help_commands(general):
    """The commands of 'tovipack --help', in its order."""
    block = general.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [m.group(1) for m in re.finditer(r"^  ([a-z]+) ", block, re.M)]


def help_options(text):
    """The options a command's --help names on its usage lines and in its
    option list (the lines that start with an option)."""
    usage = text.split("\n\n", 1)[0]
    listed = [line for line in text.splitlines() if re.match(r"^  -", line)]
    found = set(OPTION.findall(usage))
    for line in listed:
        found.update(OPTION.findall(line.split("  ", 2)[1] if line.count("  ") > 1 else line))
    return found | {"--help"}


def manual_text(source):
    return source.replace("\\-", "-").replace("\\fI", "").replace("\\fR", "").replace("\\fB", "")


def manual_sections(text):
    parts = re.split(r"^\.SH (.+)$", text, flags=re.M)
    return {parts[i].strip('"'): parts[i + 1] for i in range(1, len(parts), 2)}


def synopsis_options(synopsis):
    """Per command, the options of its lines in the page's SYNOPSIS."""
    result = {}
    for entry in re.split(r"^\.br$", synopsis, flags=re.M):
        first = re.search(r"^\.B tovipack ([a-z]+)$", entry, re.M)
        if first:
            result[first.group(1)] = set(OPTION.findall(entry)) | {"--help"}
    return result


def completion_options(source):
    commands = re.search(r'compgen -W "([^"]+)" -- "\$cur"\)\)\n    return', source).group(1).split()
    per = {}
    for m in re.finditer(r'^\s+([a-z|]+)\) options="([^"]*)"', source, re.M):
        for name in m.group(1).split("|"):
            per[name] = set(m.group(2).split())
    return commands, per


def main():
    tovipack, manual_path, completion_path, version = sys.argv[1:5]
    said = run(tovipack, "--version").splitlines()
    check(said[:1] == [f"tovipack {version}"] and len(said) == 2 and said[1].startswith("stub     "),
          f"--version: tovipack {version}, then the stub ({said})")
    general = run(tovipack, "--help")
    commands = help_commands(general)
    check(len(commands) >= 8, f"--help lists the commands: {' '.join(commands)}")
    source = open(manual_path, encoding="utf-8").read()
    text = manual_text(source)
    sections = manual_sections(text)
    for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"):
        check(name in sections, f"the page has its {name} section")
    synopsis = synopsis_options(sections.get("SYNOPSIS", ""))
    documented = set(re.findall(r"^\.TP\n\.B ([a-z]+)$", sections.get("COMMANDS", ""), re.M))
    option_entries = set()
    for m in re.finditer(r"^\.TP\n\.B[IR]? (.+)$", sections.get("OPTIONS", ""), re.M):
        option_entries.update(OPTION.findall(m.group(1)))
    # The options of tovipack itself open its usage lines: "tovipack --version ...".
    general_options = set(re.findall(r"^(?:Usage:| +) tovipack (--?[a-z-]+)", general, re.M)) | {"--help", "-h"}
    completion = open(completion_path, encoding="utf-8").read()
    completed, completed_options = completion_options(completion)

    check(set(commands) == set(synopsis), f"SYNOPSIS has a line for each command ({sorted(synopsis)})")
    check(set(commands) == documented, f"COMMANDS describes each command ({sorted(documented)})")
    check(set(completed) == set(commands) | general_options - {"-h"},
          f"the completion offers the commands and {sorted(general_options - {'-h'})} ({completed})")
    every = set(general_options)
    for command in commands:
        wanted = help_options(run(tovipack, command, "--help"))
        every |= wanted
        # A usage line names -o for -o and --output, as --help's does.
        short = {"-o" if o == "--output" else o for o in wanted}
        check(synopsis.get(command) == short,
              f"{command}: SYNOPSIS names the options of its --help {sorted(wanted)}"
              f" (page: {sorted(synopsis.get(command, set()))})")
        check(completed_options.get(command) == wanted,
              f"{command}: the completion offers them (it has {sorted(completed_options.get(command, set()))})")
    check(option_entries == every,
          f"OPTIONS describes every option of --help and no other (missing {sorted(every - option_entries)},"
          f" extra {sorted(option_entries - every)})")
    warnings = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-z", manual_path], capture_output=True, text=True)
    check(warnings.returncode == 0 and not warnings.stderr.strip(), f"groff -ww: no warning {warnings.stderr.strip()}")
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
