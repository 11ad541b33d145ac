"""The Debian package: its control fields, its files, lintian, and a real install and purge
in a clean Debian 12 root made by debootstrap."""

import os
import shutil
import tempfile
from pathlib import Path

from support import DIST, Skip, expect_equal, project_version, run

EXPECTED_FILES = [
    "/usr/bin/lidwarden",
    "/usr/bin/lidwarden-app",
    "/usr/share/man/man1/lidwarden.1.gz",
    "/usr/share/man/man1/lidwarden-app.1.gz",
    "/usr/share/applications/lidwarden.desktop",
    "/usr/share/icons/hicolor/128x128/apps/lidwarden.png",
    "/usr/lib/systemd/user/lidwarden-watchdog.service",
    "/usr/lib/systemd/user/lidwarden-watchdog.timer",
    "/usr/share/doc/lidwarden/copyright",
    "/usr/share/doc/lidwarden/changelog.gz",
    "/usr/share/doc/lidwarden/README.Debian",
]


def deb():
    path = DIST / f"lidwarden_{project_version()}_amd64.deb"
    assert path.exists(), f"{path} is missing: run scripts/package"
    return path


def check_package_fields_and_files():
    package = deb()
    field = lambda name: run(["dpkg-deb", "-f", package, name]).stdout.strip()
    expect_equal(field("Package"), "lidwarden", "Package")
    expect_equal(field("Version"), project_version(), "Version")
    depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
    # Worked out by dpkg-shlibdeps from what the programs link, plus the two opened at run time.
    for library in ["libc6", "libstdc++6", "libdbus-1-3", "libqrcodegen1", "libcurl4", "libssl3"]:
        assert library in depends, f"{library} not in Depends: {depends}"
    listing = run(["dpkg-deb", "-c", package]).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    missing = [f for f in EXPECTED_FILES if f not in files]
    expect_equal(missing, [], "files missing from the package")
    with tempfile.TemporaryDirectory() as tmp:
        run(["dpkg-deb", "-x", package, tmp])
        unit = (Path(tmp) / "usr/lib/systemd/user/lidwarden-watchdog.service").read_text()
        assert 'ExecStart="/usr/bin/lidwarden-app" "watchdog"' in unit, unit
        # systemd's own checker reads both units; the program the service names is the one
        # in the package (copies pointing into the unpacked tree, as the checker looks for it
        # on this machine).
        units = Path(tmp) / "units"
        units.mkdir()
        (units / "lidwarden-watchdog.service").write_text(unit.replace("/usr/bin/", f"{tmp}/usr/bin/"))
        shutil.copy(Path(tmp) / "usr/lib/systemd/user/lidwarden-watchdog.timer", units)
        (units / "runtime").mkdir()
        done = run(["systemd-analyze", "verify", "--user", units / "lidwarden-watchdog.service",
                    units / "lidwarden-watchdog.timer"],
                   env={"XDG_RUNTIME_DIR": str(units / "runtime"), "SYSTEMD_LOG_COLOR": "0"}, check=False)
        assert done.returncode == 0, done.stdout + done.stderr
        png = (Path(tmp) / "usr/share/icons/hicolor/128x128/apps/lidwarden.png").read_bytes()
        assert png.startswith(b"\x89PNG\r\n\x1a\n") and png[16:24] == (128).to_bytes(4, "big") * 2, "icon is no 128x128 PNG"


def check_lintian_reports_no_error():
    done = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", deb()], check=False)
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    expect_equal(errors, [], "lintian errors")
    assert done.returncode == 0, f"lintian exited with {done.returncode}: {done.stdout}{done.stderr}"


def cached_root():
    """A minimal Debian 12 root with man-db, made once by debootstrap and kept as a tar."""
    cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "lidwarden"
    tar = cache / "bookworm-minbase.tar"
    if tar.exists():
        return tar
    if os.geteuid() != 0:
        raise Skip("making a Debian root with debootstrap needs root")
    if shutil.which("debootstrap") is None:
        raise Skip("debootstrap is not installed (scripts/setup --tests installs it)")
    cache.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="lidwarden-root-", dir=cache))
    try:
        done = run(["debootstrap", "--variant=minbase", "--include=man-db", "bookworm", work / "root",
                    os.environ.get("LIDWARDEN_DEBIAN_MIRROR", "http://deb.debian.org/debian")], check=False, timeout=900)
        if done.returncode != 0:
            raise Skip(f"debootstrap couldn't make a Debian 12 root here: {done.stderr.strip()[-300:]}")
        run(["tar", "-C", work / "root", "-cf", work / "root.tar", "."])
        os.replace(work / "root.tar", tar)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return tar


def check_install_and_purge_in_a_clean_debian_root():
    if os.environ.get("LIDWARDEN_DEB_ROOT_TEST", "1") == "0":
        raise Skip("LIDWARDEN_DEB_ROOT_TEST=0")
    tar = cached_root()
    root = Path(tempfile.mkdtemp(prefix="lidwarden-debroot-"))
    mounted = []
    try:
        run(["tar", "-C", root, "-xf", tar])
        shutil.copy(deb(), root / "tmp")
        shutil.copy("/etc/resolv.conf", root / "etc/resolv.conf")
        for fs, where in [("proc", "proc"), ("sysfs", "sys")]:
            if run(["mount", "-t", fs, fs, root / where], check=False).returncode == 0:
                mounted.append(root / where)
        chroot = lambda *args, **kw: run(["chroot", root, *args], env={"DEBIAN_FRONTEND": "noninteractive",
                                                                         "LC_ALL": "C.UTF-8"}, **kw)
        chroot("apt-get", "update", "-q", timeout=600)
        package = f"/tmp/{deb().name}"
        chroot("apt-get", "install", "-y", "-q", "--no-install-recommends", package, timeout=600)
        expect_equal(chroot("lidwarden", "--version").stdout, f"lidwarden {project_version()}\n", "lidwarden --version")
        assert chroot("lidwarden-app", "--help").stdout.startswith("lidwarden-app: the Lidwarden tray application"), \
            "lidwarden-app --help"
        page = run(["chroot", root, "man", "-P", "cat", "lidwarden"], env={"MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
        # man justifies and hyphenates the text: compare it word by word.
        words = " ".join(page.stdout.replace("\u2010\n", "").split())
        assert "NAME lidwarden - drive the Lidwarden tray app" in words, page.stdout[:400]
        owned = [f for f in chroot("dpkg", "-L", "lidwarden").stdout.splitlines() if f.startswith("/")]
        chroot("apt-get", "purge", "-y", "-q", "lidwarden", timeout=600)
        left = [f for f in owned if (root / f.lstrip("/")).exists() and not (root / f.lstrip("/")).is_dir()]
        expect_equal(left, [], "files of the package left after apt-get purge")
        # Folders of the package that only it used are gone too.
        dirs = [f for f in owned if f.endswith("/lidwarden") and (root / f.lstrip("/")).is_dir()]
        expect_equal(dirs, [], "folders of the package left after apt-get purge")
        assert chroot("dpkg-query", "-W", "lidwarden", check=False).returncode != 0, "still known to dpkg"
    finally:
        for where in reversed(mounted):
            run(["umount", "-l", where], check=False)
        shutil.rmtree(root, ignore_errors=True)
