#!/usr/bin/env python3
"""klycam setup and setup --remove, on files below a chosen root (--root), and the
commands it prints for a user who is not root, replayed below another root.

usage: setup_test.py KLYCAM WORKDIR [STOP_SHIM]

STOP_SHIM is tests/cli/shim/stop_at_call.c built: with it, one run is stopped between
its two writes while another runs.
"""
import os
import shutil
import signal
import stat
import subprocess
import sys

klycam, work = sys.argv[1:3]
shim = sys.argv[3] if len(sys.argv) > 3 else None
failures = []
CONF = "etc/kly4qzt/usb.conf"
RULE = "etc/udev/rules.d/70-kly4qzt.rules"


def check(ok, message):
    if not ok:
        failures.append(message)


def run(*args, user=None, umask=0o022):
    cmd = [klycam, *args]
    if user is not None:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *cmd]
    return subprocess.run(cmd, capture_output=True, text=True,
                          preexec_fn=lambda: os.umask(umask))


def read(root, name):
    with open(os.path.join(root, name)) as f:
        return f.read()


def fresh(name):
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root


def rule_for(*ids):
    return run("udev-rule", *ids).stdout


# Set up on an empty system, under a umask that would keep the files from the users.
root = fresh("root")
r = run("setup", "--root", root, "0A1B:0102", umask=0o077)
check(r.returncode == 0, f"setup failed: {r.stderr}")
conf = read(root, CONF)
check([l for l in conf.splitlines() if not l.startswith("#")] == ["0a1b:0102"],
      f"usb.conf after setup: {conf!r}")
check(read(root, RULE) == rule_for("0a1b:0102"), "the rule is not udev-rule's")
for name, mode in ((CONF, 0o644), (RULE, 0o644), ("etc/kly4qzt", 0o755),
                   ("etc/udev/rules.d", 0o755)):
    got = stat.S_IMODE(os.lstat(os.path.join(root, name)).st_mode)
    check(got == mode, f"{name} has mode {oct(got)}, not {oct(mode)}")
check("Plug the camera in again" in r.stdout and "udev not reloaded" in r.stdout, r.stdout)
check(not [n for n in os.listdir(os.path.join(root, "etc/kly4qzt"))
           if n not in ("usb.conf", "setup.lock")], "setup left a temporary file")

# A file of the user's: comments and options stay, an id listed already is not added.
with open(os.path.join(root, CONF), "w") as f:
    f.write("# the camera in the study\n1234:abcd type=class recipient=interface\n0a1b:0102")
r = run("setup", "--root", root, "1234:ABCD", "0a1b:0103")
check(r.returncode == 0, f"second setup failed: {r.stderr}")
check(read(root, CONF) == "# the camera in the study\n1234:abcd type=class "
      "recipient=interface\n0a1b:0102\n0a1b:0103\n", f"usb.conf: {read(root, CONF)!r}")
check(read(root, RULE) == rule_for("1234:abcd", "0a1b:0102", "0a1b:0103"), "rule of three")
check("1234:abcd is in" in r.stdout, r.stdout)

# Removing one id keeps the rest; the rule follows.
r = run("setup", "--remove", "--root", root, "0A1B:0102")
check(r.returncode == 0, f"remove failed: {r.stderr}")
check(read(root, CONF) == "# the camera in the study\n1234:abcd type=class "
      "recipient=interface\n0a1b:0103\n", f"usb.conf after remove: {read(root, CONF)!r}")
check(read(root, RULE) == rule_for("1234:abcd", "0a1b:0103"), "rule after remove")

# Removing the last ids removes both files and the folder.
r = run("setup", "--remove", "--root", root, "1234:abcd", "0a1b:0103")
check(r.returncode == 0, f"remove of the last failed: {r.stderr}")
check(not os.path.lexists(os.path.join(root, "etc/kly4qzt")), "etc/kly4qzt is left")
check(not os.path.lexists(os.path.join(root, RULE)), "the rule is left")

# setup --remove undoes setup entirely.
run("setup", "--root", root, "0a1b:0102")
r = run("setup", "--remove", "--root", root)
check(r.returncode == 0 and not os.path.lexists(os.path.join(root, "etc/kly4qzt")) and
      not os.path.lexists(os.path.join(root, RULE)), f"setup --remove: {r.stdout} {r.stderr}")

# Runs at once take turns: every id given is in the file afterwards.
root = fresh("together")
ids = [f"0a1b:{n:04x}" for n in range(1, 9)]
runs = [subprocess.Popen([klycam, "setup", "--root", root, i], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True) for i in ids]
for p in runs:
    p.wait()
    check(p.returncode == 0, f"a setup run at the same time failed: {p.stderr.read()}")
got = [l for l in read(root, CONF).splitlines() if not l.startswith("#")]
check(sorted(got) == ids, f"runs at the same time left {got}")
check(read(root, RULE) == rule_for(*got), "the rule after runs at the same time")

# A run stopped between its two writes (usb.conf renamed into place, the rule not yet
# written) keeps a second run out until it has written both: the second must not
# finish meanwhile, and afterwards the file and the rule both name both ids.
if shim is not None:
    root = fresh("between")
    env = dict(os.environ, LD_PRELOAD=shim, KLY_STOP_AT="rename:1",
               ASAN_OPTIONS="verify_asan_link_order=0")
    first = subprocess.Popen([klycam, "setup", "--root", root, "0a1b:0001"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status = os.waitpid(first.pid, os.WUNTRACED)
    check(os.WIFSTOPPED(status), "the first run did not stop after writing usb.conf")
    second = subprocess.Popen([klycam, "setup", "--root", root, "0a1b:0002"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        second.wait(timeout=2)
        check(False, "a second run finished while the first was between its writes")
    except subprocess.TimeoutExpired:
        pass
    os.kill(first.pid, signal.SIGCONT)
    for p in (first, second):
        p.wait(timeout=60)
        check(p.returncode == 0, f"a setup run failed: {p.stderr.read()}")
    got = [l for l in read(root, CONF).splitlines() if not l.startswith("#")]
    check(sorted(got) == ["0a1b:0001", "0a1b:0002"], f"usb.conf after the stopped run: {got}")
    check(read(root, RULE) == rule_for(*got), "the rule lacks an id of usb.conf")


# A broken setting is mended by hand first; nothing changes.
root = fresh("broken")
os.makedirs(os.path.join(root, "etc/kly4qzt"))
with open(os.path.join(root, CONF), "w") as f:
    f.write("0a1b:0102\nzz\n")
r = run("setup", "--root", root, "1234:abcd")
check(r.returncode == 1 and "usb.conf line 2" in r.stderr, f"broken file: {r.returncode} {r.stderr}")
check(read(root, CONF) == "0a1b:0102\nzz\n" and not os.path.lexists(os.path.join(root, RULE)),
      "a broken file was changed")

# A link at the setting's name is not followed nor replaced.
root = fresh("link")
os.makedirs(os.path.join(root, "etc/kly4qzt"))
target = os.path.join(root, "elsewhere")
with open(target, "w") as f:
    f.write("0a1b:0102\n")
os.symlink(target, os.path.join(root, CONF))
r = run("setup", "--root", root, "1234:abcd")
check(r.returncode == 1 and "not a regular file" in r.stderr, f"link: {r.stderr}")
check(os.path.islink(os.path.join(root, CONF)) and read(root, "elsewhere") == "0a1b:0102\n",
      "the link or its target was changed")

# Command-line mistakes.
for args in (("setup",), ("setup", "zz"), ("setup", "--root", "relative", "0a1b:0102"),
             ("setup", "--bogus")):
    r = run(*args)
    check(r.returncode == 2 and "Try 'klycam setup --help'" in r.stderr, f"{args}: {r.stderr}")

# Not root: nothing changes, and the printed commands do what setup does. They are
# replayed with the system's folders moved below a scratch root.
if os.geteuid() == 0:
    user = "65534"
    system_conf = "/" + CONF
    if os.path.lexists(system_conf) or os.path.lexists("/" + RULE):
        print("skipped the not-root part: this system is set up already")
    else:
        os.chmod(work, 0o755)
        for ids in (("0a1b:0102", "1234:abcd"),):
            r = run("setup", *ids, user=user)
            check(r.returncode == 1 and "nothing changed" in r.stderr and
                  "sudo klycam setup 0a1b:0102 1234:abcd" in r.stderr, f"not root: {r.stderr}")
            check(not os.path.lexists(system_conf), "a user's setup wrote the system's file")
            replay = fresh("replay")
            script = r.stdout.replace("sudo ", "").replace(" /etc/", f" {replay}/etc/")
            env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(klycam)) + ":" +
                       os.environ["PATH"])
            done = subprocess.run(["sh", "-e", "-c", script.replace("udevadm control --reload",
                                                                     "true")],
                                  env=env, capture_output=True, text=True)
            check(done.returncode == 0, f"the printed commands failed: {script}\n{done.stderr}")
            expected = fresh("expected")
            run("setup", "--root", expected, *ids)
            check([l for l in read(replay, CONF).splitlines() if not l.startswith("#")] ==
                  list(ids), f"replayed usb.conf: {read(replay, CONF)!r}")
            check(read(replay, RULE) == read(expected, RULE), "replayed rule differs")
            r = run("setup", "--remove", user=user)
            check(r.returncode == 1 and f"rm -f {system_conf} /{RULE}" in r.stdout,
                  f"not root, remove: {r.stdout}")
else:
    r = run("setup", "0a1b:0102")
    check(r.returncode == 1 and "nothing changed" in r.stderr and "udev-rule" in r.stdout,
          f"not root: {r.stderr}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
