"""The Debian package, made by cpack from the build tree and used as a user would.

The package is built into a temporary folder, its control fields are checked
against the libraries its programs need (found with readelf and dpkg, not
taken from the packaging code), and it is unpacked into a temporary root.
Its launcher is run there (KEPORA_PREFIX points it at the unpacked root) with
a temporary HOME: it builds the user's program directory and starts the
attendant headless, which answers a baresip call and files the message in
that directory. Later runs must keep what the owner changed, and the
uninstall entry's command removes only the program's files.

Usage: test_package.py CPACK BUILD_DIR SOURCE_DIR DLOPENED_SONAME...
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2ekit import baresip, fail, free_port, wait  # noqa: E402

CPACK, BUILD, SOURCE = sys.argv[1:4]
DLOPENED = sys.argv[4:]
LIB = "usr/lib/kepora"
TITLES = {
    "oru-sorvane-kepora.desktop": "Kepora Telephone Answering Attendant",
    "oru-sorvane-kepora-manual.desktop": "Manual for Kepora Answering Attendant",
    "oru-sorvane-kepora-uninst.desktop": "Uninstall Kepora Answering Attendant",
}


def check(ok, text):
    if not ok:
        fail(text)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def package_of(soname):
    """The Debian package holding the library the loader finds for soname."""
    cache = run(["/sbin/ldconfig", "-p"]).stdout
    m = re.search(r"^\s*%s \(libc6,x86-64[^)]*\) => (\S+)" % re.escape(soname), cache, re.M) or \
        re.search(r"^\s*%s \([^)]*\) => (\S+)" % re.escape(soname), cache, re.M)
    check(m, f"the loader knows no {soname}")
    # dpkg knows a file by the path its package gave, with or without /usr
    # (merged /usr makes both reach it).
    real = os.path.realpath(m.group(1))
    for path in (m.group(1), real, real.removeprefix("/usr")):
        owner = run(["dpkg-query", "-S", path])
        if owner.returncode == 0:
            return owner.stdout.split(":")[0]
    fail(f"no package holds {soname} ({real})")


def names(field):
    """The package names of a Depends-style field (versions and alternatives dropped)."""
    return {re.sub(r"\s*\(.*\)", "", alt).strip()
            for part in field.split(",") for alt in part.split("|") if alt.strip()}


def build_package(out):
    made = run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
               cwd=BUILD, timeout=240)
    check(made.returncode == 0, "cpack failed:\n" + made.stdout + made.stderr)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    return os.path.join(out, debs[0])


def check_control(deb, root):
    field = lambda name: run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(field("Package") == "kepora", "the package is not named kepora")
    depends, recommends = names(field("Depends")), field("Recommends")
    # Every library a packaged program or the module links is a dependency.
    for elf in ("orukepora", "orukepora-desktop.so", "kepora-tool"):
        dynamic = run(["readelf", "-d", os.path.join(root, LIB, elf)]).stdout
        for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic):
            pkg = package_of(soname)
            check(pkg in depends, f"{elf} needs {soname} from {pkg}, not in Depends {sorted(depends)}")
    for want in (r"libqt6widgets6", r"libqt6core6", r"libportaudio2", r"libre\d+", r"librem\d+"):
        check(any(re.fullmatch(want, d) for d in depends), f"Depends has no {want}: {sorted(depends)}")
    check(not any(d.endswith("-dev") for d in depends), f"Depends names a -dev package: {depends}")
    # What the programs load only when first used must come with an ordinary install.
    for soname in DLOPENED:
        pkg = package_of(soname)
        check(pkg in names(recommends) | depends, f"{soname} ({pkg}) is not recommended: {recommends}")
    check("pipewire-pulse | pulseaudio" in recommends, f"no sound server recommended: {recommends}")


def check_files(deb, root):
    listing = run(["dpkg-deb", "-c", deb]).stdout
    modes = {m.group(2): m.group(1) for m in
             re.finditer(r"^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.+?)(?: -> .*)?$", listing, re.M)}
    assets = os.path.join(BUILD, "assets")
    sounds = sorted(f for f in os.listdir(assets) if re.fullmatch(r"(sys|ogm).*\.wav", f))
    check(len(sounds) == 11, f"the build has {sounds}")
    for name in sounds:
        path = f"{LIB}/{name}"
        check(modes.get(path) == "-rw-r--r--", f"{path}: {modes.get(path)}")
        check(read(os.path.join(root, path)) == read(os.path.join(assets, name)), f"{path} differs")
    for path in (f"{LIB}/orukepora", f"{LIB}/kepora-tool", "usr/bin/kepora", "usr/bin/kepora-tool"):
        check(modes.get(path) == "-rwxr-xr-x", f"{path}: {modes.get(path)}")
    check(modes.get(f"{LIB}/orukepora-desktop.so") == "-rw-r--r--", "the module's mode")
    check(read(os.path.join(root, LIB, "orukepora.hlp")) == read(os.path.join(assets, "orukepora.hlp")),
          "the manual beside the program is not the manual")
    for icon in ("usr/share/icons/hicolor/scalable/apps/kepora.svg",
                 "usr/share/icons/hicolor/48x48/apps/kepora.png"):
        check(os.path.isfile(os.path.join(root, icon)), f"no {icon}")

    # The stripped program still exports all the desktop module calls.
    linked = run(["bash", os.path.join(SOURCE, "tests/build/desktop_module.sh"),
                  os.path.join(root, LIB, "orukepora"), os.path.join(root, LIB, "orukepora-desktop.so")])
    check(linked.returncode == 0, "the packaged module does not load: " + linked.stdout + linked.stderr)

    apps = os.path.join(root, "usr/share/applications")
    check(sorted(os.listdir(apps)) == sorted(TITLES), f"entries: {os.listdir(apps)}")
    folder = os.path.join(root, "usr/share/desktop-directories/oru-sorvane.directory")
    valid = run(["desktop-file-validate"] + [os.path.join(apps, e) for e in TITLES] + [folder])
    check(valid.returncode == 0 and not valid.stdout.strip(), "desktop-file-validate: " + valid.stdout)
    for entry, title in TITLES.items():
        text = read(os.path.join(apps, entry)).decode()
        check(f"\nName={title}\n" in text, f"{entry} is not titled {title!r}")
        exec_line = re.search(r"^Exec=(\S+)", text, re.M).group(1)
        check(exec_line in ("/usr/bin/kepora", "xdg-open"), f"{entry} runs {exec_line}")
    check("Name=Oru Sorvane\n" in read(folder).decode(), "the menu folder is not Oru Sorvane")
    menu = ET.parse(os.path.join(root, "etc/xdg/menus/applications-merged/oru-sorvane.menu")).getroot()
    listed = {f.text for f in menu.iter("Filename")}
    check(listed == set(TITLES), f"the menu folder holds {listed}")
    conffiles = run(["dpkg-deb", "-I", deb, "conffiles"]).stdout.split()
    check(conffiles == ["/etc/xdg/menus/applications-merged/oru-sorvane.menu"], f"conffiles: {conffiles}")


def launcher_env(tmp, root):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=os.path.join(tmp, "home"), KEPORA_PREFIX=root,
               XDG_RUNTIME_DIR=os.path.join(tmp, "run"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


def first_start(tmp, root, env, prog):
    """The launcher makes the program directory and starts the attendant, which answers a call."""
    port = free_port()
    conf = os.path.join(env["HOME"], ".config/kepora")
    os.makedirs(conf)
    with open(os.path.join(conf, "telephony.ini"), "w") as f:
        f.write(f"[device0]\nbind=127.0.0.1:{port}\n")
    os.chmod(os.path.join(conf, "telephony.ini"), 0o600)
    with open(os.path.join(conf, "orukepora.ini"), "w") as f:
        f.write("[settings]\ntollsaver=off\nrings=0\n")  # answered at once
    os.chmod(os.path.join(conf, "orukepora.ini"), 0o600)
    log_path = os.path.join(tmp, "attendant.log")
    with open(log_path, "w") as log:
        att = subprocess.Popen([os.path.join(root, "usr/bin/kepora"), "--headless"], env=env,
                               cwd=tmp, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    caller = None
    try:
        wait(lambda: "ready in" in read(log_path).decode(errors="replace") or att.poll() is not None,
             60, "the attendant to be ready")
        check(att.poll() is None, "the attendant ended:\n" + read(log_path).decode(errors="replace"))
        # The launcher's process became the attendant, started from the user's directory.
        check(os.path.realpath(f"/proc/{att.pid}/exe") == os.path.join(root, LIB, "orukepora"),
              "the launcher's process is not the installed attendant")
        check(f"ready in {prog}" in read(log_path).decode(), "the attendant runs elsewhere than " + prog)
        check(os.stat(prog).st_mode & 0o777 == 0o700, "the program directory is not 0700")
        for name in ("orukepora", "orukepora-desktop.so", "orukepora.hlp"):
            check(os.readlink(os.path.join(prog, name)) == os.path.join(root, LIB, name),
                  f"{name} is not a link to the installed one")
        for name in os.listdir(os.path.join(root, LIB)):
            if name.endswith(".wav"):
                path = os.path.join(prog, name)
                check(not os.path.islink(path) and read(path) == read(os.path.join(root, LIB, name)),
                      f"{name} is not a copy of the installed one")

        caller = baresip(os.path.join(tmp, "caller"))
        caller.call(f"sip:kepora@127.0.0.1:{port}", 4)
        # Hung up during the greeting: the call is filed with its record.
        records = wait(lambda: [f for f in os.listdir(prog) if re.fullmatch(r"icm[0-9a-z]+\.txt", f)],
                       20, "the call's record in the program directory")
        return records[0][3:-4]
    finally:
        if caller:
            caller.stop()
        if att.poll() is None:
            att.send_signal(signal.SIGTERM)
            try:
                att.wait(30)
            except subprocess.TimeoutExpired:
                att.kill()
                att.wait()
                fail("the attendant did not end on SIGTERM")
        sys.stderr.write(read(log_path).decode(errors="replace")[-3000:])


def later_starts(root, env, prog, message):
    """Later starts bring the program's files up to date and keep what the owner changed."""
    launcher = os.path.join(root, "usr/bin/kepora")
    installed = lambda name: read(os.path.join(root, LIB, name))
    owners = b"RIFF the owner's own recording"
    with open(os.path.join(prog, "ogmDefault USA.wav"), "wb") as f:
        f.write(owners)
    os.unlink(os.path.join(prog, "ogmDefault German.wav"))
    with open(os.path.join(prog, "sysTone.wav"), "wb") as f:
        f.write(b"stale")
    os.unlink(os.path.join(prog, "orukepora"))
    shutil.copy(os.path.join(root, LIB, "kepora-tool"), os.path.join(prog, "orukepora"))

    status = run([launcher, "--status"], env=env)
    check(status.returncode == 3, f"--status with none running: {status.returncode} {status.stderr}")
    check(read(os.path.join(prog, "ogmDefault USA.wav")) == owners, "the owner's greeting was overwritten")
    check(not os.path.exists(os.path.join(prog, "ogmDefault German.wav")),
          "a default greeting the owner deleted came back")
    check(read(os.path.join(prog, "sysTone.wav")) == installed("sysTone.wav"), "a prompt was not refreshed")
    check(os.readlink(os.path.join(prog, "orukepora")) == os.path.join(root, LIB, "orukepora"),
          "a stale program was not replaced by the link")
    check(not [f for f in os.listdir(prog) if f.startswith(".kepora-tmp")], "a temporary file was left")

    # kepora-tool on the command path works on the user's directory.
    listed = run([os.path.join(root, "usr/bin/kepora-tool"), "messages"], env=env)
    check(listed.returncode == 0 and message in listed.stdout, "kepora-tool messages: " + listed.stdout +
          listed.stderr)

    # The uninstall entry's command: No removes nothing; Yes only the program's files.
    before = sorted(os.listdir(prog))
    kept = run([launcher, "--uninstall"], env=env, input="n\n")
    check(kept.returncode == 0 and sorted(os.listdir(prog)) == before, "No removed files: " + kept.stdout)
    gone = run([launcher, "--uninstall"], env=env, input="y\n")
    check(gone.returncode == 0, "uninstall failed: " + gone.stdout + gone.stderr)
    left = sorted(os.listdir(prog))
    program = {"orukepora", "orukepora-desktop.so", "orukepora.hlp", ".kepora-greetings",
               "ogmDefault Australian.wav"}  # the one default greeting left as installed
    want = [f for f in before if f not in program and not re.fullmatch(r"sys.*\.wav", f)]
    check(f"icm{message}.txt" in want and "ogmDefault USA.wav" in want, f"before: {before}")
    check(left == want, f"after uninstall the directory holds {left}, not {want}")
    check(os.path.exists(os.path.join(env["HOME"], ".config/kepora/telephony.ini")), "the settings went")


def linked_directory(root, env, prog, tmp):
    """A link in the program directory's place is refused, with a sentence; nothing is made through it."""
    elsewhere = os.path.join(tmp, "elsewhere")
    os.makedirs(elsewhere, mode=0o755)
    shutil.rmtree(prog, ignore_errors=True)
    os.symlink(elsewhere, prog)
    for args in (["--headless"], ["--uninstall"]):
        res = run([os.path.join(root, "usr/bin/kepora")] + args, env=env, input="y\n", timeout=30)
        check(res.returncode != 0 and "is a symbolic link" in res.stderr,
              f"kepora {args}: a linked program directory was not refused: {res.returncode} {res.stderr}")
    check(os.listdir(elsewhere) == [], f"files were made through the link: {os.listdir(elsewhere)}")
    check(os.stat(elsewhere).st_mode & 0o777 == 0o755, "the linked folder's mode was changed")
    os.unlink(prog)


def main():
    tmp = tempfile.mkdtemp(prefix="kepora-package-")
    try:
        deb = build_package(os.path.join(tmp, "out"))
        root = os.path.join(tmp, "root")
        unpacked = run(["dpkg-deb", "-x", deb, root])
        check(unpacked.returncode == 0, "dpkg-deb -x: " + unpacked.stderr)
        check_control(deb, root)
        check_files(deb, root)
        env = launcher_env(tmp, root)
        prog = os.path.join(env["HOME"], ".local/share/kepora")
        message = first_start(tmp, root, env, prog)
        later_starts(root, env, prog, message)
        linked_directory(root, env, prog, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


main()
