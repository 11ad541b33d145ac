"""The Windows installer and uninstaller under wine, each run in a prefix of its own made
fresh, checked with wine's own reg and schtasks as well as the files they leave."""

import json
import os
import shutil
import tempfile
from pathlib import Path

from support import DIST, ROOT, eventually, expect_equal, project_version, run

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lidwarden"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
TASK = "Lidwarden Watchdog"


class Prefix:
    """A wine prefix that has never seen Lidwarden, removed afterwards."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="lidwarden-wine-"))
        self.env = {"WINEPREFIX": str(self.dir), "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        run(["wineboot", "-i"], env=self.env, timeout=300, check=False)
        # A new prefix goes on setting itself up after wineboot returns.
        run(["wineserver", "-w"], env=self.env, timeout=300, check=False)
        user = os.environ.get("USER") or "root"
        self.home = self.dir / "drive_c" / "users" / user
        self.program_dir = self.home / "AppData" / "Local" / "Programs" / "Lidwarden"
        self.data_dir = self.home / "AppData" / "Roaming" / "Lidwarden"
        self.shortcut = self.home / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Lidwarden.lnk"

    def wine(self, *args, check=True, timeout=180):
        return run(["wine", *args], env=self.env, check=check, timeout=timeout)

    def setup(self, *args, timeout=300):
        """An installer or uninstaller: it may leave the app running, holding our pipes."""
        return run(["wine", *args], env=self.env, timeout=timeout, capture=False)

    def reg_values(self, key):
        """The values of a key as {name: (type, data)}; nothing when the key is missing."""
        done = self.wine("reg", "query", key, check=False)
        if done.returncode != 0:
            return None
        values = {}
        for line in done.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], "    ".join(parts[2:]))
            elif len(parts) == 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], "")
        return values

    def task_exists(self):
        # Wine 8's schtasks /Query exits with 0 for any name, so the scheduler's own store
        # tells whether the task is there.
        return (self.dir / "drive_c" / "windows" / "system32" / "tasks" / TASK).is_file()

    def task_gone(self):
        """No task, also as schtasks sees it: it finds none to delete."""
        return not self.task_exists() and \
            self.wine("schtasks", "/Delete", "/TN", TASK, "/F", check=False).returncode != 0

    def tool(self, *args, check=False, timeout=60):
        return self.wine(str(self.program_dir / "lidwarden.exe"), *args, check=check, timeout=timeout)

    def close(self):
        run(["wineserver", "-k"], env=self.env, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def build_older_installer(version, out):
    """The same programs packed as an older release: what a person updating has installed."""
    stage = ROOT / "build" / "windows" / "stage"
    run(["makensis", "-V2", "-NOCD", f"-DLW_STAGE={stage}",
         f"-DLW_VERSION_NSH={ROOT / 'build' / 'windows' / 'packaging' / 'version.nsh'}",
         f"-DLW_OUT={out}", f"-DLW_VERSION_OVERRIDE={version}",
         f"-DLW_ICON={ROOT / 'build' / 'windows' / 'winres' / 'lidwarden.ico'}",
         str(ROOT / "packaging" / "windows" / "lidwarden.nsi")])


def app_answers(prefix):
    done = prefix.tool("status", "--timeout", "5")
    return done.stdout if done.returncode == 0 else None


def check_installer_under_wine():
    version = project_version()
    installer = DIST / f"lidwarden-{version}-setup.exe"
    assert installer.exists(), f"{installer} is missing: run scripts/package"
    prefix = Prefix()
    try:
        older = prefix.dir / "lidwarden-0.0.1-setup.exe"
        build_older_installer("0.0.1", older)

        # The older release, silently, asked to start at login: it starts the app at the end.
        prefix.setup(older, "/S", "/OpenAtLogin")
        expect_equal(prefix.reg_values(UNINSTALL_KEY)["DisplayVersion"], ("REG_SZ", "0.0.1"), "older DisplayVersion")
        assert eventually(lambda: app_answers(prefix)), "the app the older installer started never answered status"
        # The person's own settings, as a hand edit leaves them.
        config = prefix.data_dir / "config.json"
        assert eventually(lambda: config.exists(), 30), "the app wrote no config.json"
        mine = b'{\n    "quietMinutes": 17,\n    "openAtLogin": true,\n    "mode": "auto"\n}\n'
        config.write_bytes(mine)

        # The new release over it, silently: the running app is asked to quit first.
        prefix.setup(installer, "/S")
        program = prefix.program_dir
        for name in ["lidwarden-app.exe", "lidwarden.exe", "uninstall.exe", "LICENSE", "README.md", "CHANGELOG.md"]:
            assert (program / name).is_file(), f"{name} is not in {program}"
        expect_equal(prefix.tool("--version").stdout, f"lidwarden {version}\n", "installed lidwarden --version")
        status = eventually(lambda: app_answers(prefix))
        assert status, "the installed app never answered lidwarden status"
        expect_equal(config.read_bytes(), mine, "config.json after installing over the older release")
        # And the new app runs on those settings.
        reply = json.loads(prefix.tool("settings", "--json", "--timeout", "10", check=True).stdout)
        quiet = [e["value"] for e in reply["settings"] if e["key"] == "quiet_minutes"]
        expect_equal(quiet, [17], "quiet_minutes in force after the update")

        entry = prefix.reg_values(UNINSTALL_KEY)
        windows_dir = "C:\\users\\" + prefix.home.name + "\\AppData\\Local\\Programs\\Lidwarden"
        for name, value in {
            "DisplayName": "Lidwarden",
            "DisplayVersion": version,
            "Publisher": "The Lidwarden developers",
            "DisplayIcon": windows_dir + "\\lidwarden-app.exe,0",
            "InstallLocation": windows_dir,
            "UninstallString": f'"{windows_dir}\\uninstall.exe"',
            "QuietUninstallString": f'"{windows_dir}\\uninstall.exe" /S',
        }.items():
            expect_equal(entry.get(name), ("REG_SZ", value), f"Uninstall key {name}")
        kib = int(entry["EstimatedSize"][1], 16)
        files = sum(f.stat().st_size for f in program.rglob("*") if f.is_file())
        assert abs(kib * 1024 - files) < 64 * 1024, f"EstimatedSize {kib} KiB for {files} bytes"
        expect_equal(prefix.reg_values(RUN_KEY).get("Lidwarden"),
                     ("REG_SZ", f'"{windows_dir}\\lidwarden-app.exe"'), "Run value")
        assert prefix.task_exists(), "no watchdog task after the install"
        assert prefix.shortcut.is_file(), f"no shortcut {prefix.shortcut}"
        assert "lidwarden-app.exe".encode("utf-16-le") in prefix.shortcut.read_bytes() or \
            b"lidwarden-app.exe" in prefix.shortcut.read_bytes(), "the shortcut doesn't lead to lidwarden-app.exe"

        # The silent uninstall: the defaults, the data directory kept.
        prefix.setup(program / "uninstall.exe", "/S")
        # It goes on from a copy of itself in the temporary folder, which removes the folder.
        assert eventually(lambda: not program.exists(), 120), \
            f"left in the program folder: {sorted(str(p) for p in program.rglob('*'))}"
        run(["wineserver", "-w"], env=prefix.env, timeout=120, check=False)
        assert not prefix.shortcut.exists(), "the shortcut is still there"
        expect_equal(prefix.reg_values(UNINSTALL_KEY), None, "Uninstall key after the uninstall")
        expect_equal(prefix.reg_values(RUN_KEY).get("Lidwarden"), None, "Run value after the uninstall")
        assert prefix.task_gone(), "the watchdog task is still there"
        expect_equal(config.read_bytes(), mine, "config.json kept by the uninstall")
    finally:
        prefix.close()


def check_uninstall_removes_the_data_when_asked():
    version = project_version()
    prefix = Prefix()
    try:
        prefix.setup(DIST / f"lidwarden-{version}-setup.exe", "/S", "/NoStart")
        assert prefix.task_exists(), "no watchdog task after the install"
        prefix.data_dir.mkdir(parents=True, exist_ok=True)
        (prefix.data_dir / "config.json").write_text("{}\n")
        prefix.setup(prefix.program_dir / "uninstall.exe", "/S", "/RemoveData")
        assert eventually(lambda: not prefix.program_dir.exists(), 120), "the program folder stayed"
        run(["wineserver", "-w"], env=prefix.env, timeout=120, check=False)
        assert not prefix.data_dir.exists(), "the data directory stayed although /RemoveData asked"
        assert prefix.task_gone(), "the watchdog task is still there"
    finally:
        prefix.close()
