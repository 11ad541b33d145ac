"""The artifacts beside the packages: the portable zip, the winget manifest against the
published schema, Authenticode signing with a certificate made for the test, and the one
version every artifact carries."""

import hashlib
import os
import re
import shutil
import tempfile
import zipfile
from pathlib import Path

from support import DIST, ROOT, Skip, expect_equal, project_version, run

HERE = Path(__file__).resolve().parent
SCHEMA = ROOT / "packaging" / "winget" / "schema"


def installer():
    path = DIST / f"lidwarden-{project_version()}-setup.exe"
    assert path.exists(), f"{path} is missing: run scripts/package"
    return path


def check_portable_zip():
    version = project_version()
    with zipfile.ZipFile(DIST / f"lidwarden-{version}-windows-x64.zip") as z:
        names = set(z.namelist())
        folder = f"Lidwarden-{version}/"
        for name in ["lidwarden-app.exe", "lidwarden.exe", "README.md", "LICENSE", "CHANGELOG.md", "docs/cli.md"]:
            assert folder + name in names, f"{folder + name} not in the zip: {sorted(names)}"
        assert not any("uninstall" in n for n in names), "the portable zip carries an uninstaller"
        stage = ROOT / "build" / "windows" / "stage"
        for exe in ["lidwarden-app.exe", "lidwarden.exe"]:
            expect_equal(z.read(folder + exe), (stage / exe).read_bytes(), f"{exe} in the zip")


def ajv(schema, data):
    validator = HERE / "node_modules" / ".bin" / "ajv"
    if not validator.exists():
        raise Skip("tests/packaging/node_modules is missing: run scripts/setup --tests (it runs npm ci there)")
    return run([validator, "validate", "--strict=false", "-c", "ajv-formats",
                "-s", schema, "-d", data], cwd=HERE, check=False)


def check_winget_manifest_against_the_published_schema():
    version = project_version()
    folder = DIST / "winget" / "Lidwarden.Lidwarden" / version
    files = {
        "version": folder / "Lidwarden.Lidwarden.yaml",
        "installer": folder / "Lidwarden.Lidwarden.installer.yaml",
        "defaultLocale": folder / "Lidwarden.Lidwarden.locale.en-US.yaml",
    }
    for kind, manifest in files.items():
        done = ajv(SCHEMA / f"manifest.{kind}.1.10.0.json", manifest)
        assert done.returncode == 0, f"{manifest.name}: {done.stdout}{done.stderr}"
        assert re.search(rf"^PackageVersion: {re.escape(version)}$", manifest.read_text(), re.M), manifest.name
    text = files["installer"].read_text()
    sha = hashlib.sha256(installer().read_bytes()).hexdigest().upper()
    assert f"InstallerSha256: {sha}\n" in text, f"the manifest names another installer than {installer().name}"
    # The validator does reject a manifest that breaks the schema.
    with tempfile.TemporaryDirectory() as tmp:
        broken = Path(tmp) / "broken.installer.yaml"
        broken.write_text(text.replace(sha, "not-a-hash").replace("Scope: user", "Scope: everyone"))
        done = ajv(SCHEMA / "manifest.installer.1.10.0.json", broken)
        assert done.returncode != 0, "ajv took a manifest with a bad hash and scope"


def make_test_certificate(folder, password):
    """A throwaway code-signing certificate and its PKCS#12 file, made for this run only."""
    key, cert, pfx = folder / "key.pem", folder / "cert.pem", folder / "test.pfx"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
         "-subj", "/CN=Lidwarden test signing", "-addext", "extendedKeyUsage=codeSigning"])
    run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx, "-passout", "env:LW_TEST_PASS"],
        env={"LW_TEST_PASS": password})
    return cert, pfx


def check_signing():
    if shutil.which("osslsigncode") is None:
        raise Skip("osslsigncode is not installed (scripts/setup --tests installs it)")
    sign = ROOT / "scripts" / "sign"
    stage = ROOT / "build" / "windows" / "stage"
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        files = []
        for source in [installer(), stage / "lidwarden-app.exe", stage / "lidwarden.exe"]:
            shutil.copy(source, folder / source.name)
            files.append(folder / source.name)

        # Without a certificate: nothing changes, it says so, and the build goes on.
        before = [f.read_bytes() for f in files]
        done = run([sign, *files], env={"LIDWARDEN_SIGN_CERT": ""})
        for f in files:
            assert f"{f.name} stays unsigned" in done.stdout, done.stdout
        expect_equal([f.read_bytes() for f in files], before, "files after signing without a certificate")

        password = hashlib.sha256(os.urandom(16)).hexdigest()[:20]
        cert, pfx = make_test_certificate(folder, password)
        done = run([sign, *files], env={"LIDWARDEN_SIGN_CERT": str(pfx), "LIDWARDEN_SIGN_PASSWORD": password})
        assert password not in done.stdout + done.stderr, "the password showed in the output"
        for f in files:
            verified = run(["osslsigncode", "verify", "-CAfile", cert, "-in", f], check=False)
            assert verified.returncode == 0, f"{f.name}: {verified.stdout}{verified.stderr}"
            assert "Signature verification: ok" in verified.stdout, verified.stdout
        # A wrong password signs nothing and says why.
        shutil.copy(stage / "lidwarden.exe", folder / "again.exe")
        done = run([sign, folder / "again.exe"], env={"LIDWARDEN_SIGN_CERT": str(pfx), "LIDWARDEN_SIGN_PASSWORD": "x"},
                   check=False)
        assert done.returncode != 0, "signing with a wrong password reported success"
        expect_equal((folder / "again.exe").read_bytes(), (stage / "lidwarden.exe").read_bytes(), "file after a failed signing")


def version_resource(exe, key="ProductVersion"):
    """A string of the version resource, read as Windows would show it; nothing when there is none."""
    data = Path(exe).read_bytes()
    needle = (key + "\0").encode("utf-16-le")
    at = data.find(needle)
    if at < 0:
        return None
    at += len(needle)
    at += (-at) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def check_one_version_everywhere():
    version = project_version()
    changelog = (ROOT / "CHANGELOG.md").read_text()
    first = re.search(r"^## (\S+)", changelog, re.M)
    expect_equal(first and first.group(1), version, "the newest CHANGELOG.md section")
    expect_equal(run(["dpkg-deb", "-f", DIST / f"lidwarden_{version}_amd64.deb", "Version"]).stdout.strip(), version,
                 "the Debian package")
    expect_equal(version_resource(installer()), version, "the installer's ProductVersion")
    stage = ROOT / "build" / "windows" / "stage"
    for exe in ["lidwarden-app.exe", "lidwarden.exe"]:
        # The programs' own version resource, where the build gives them one.
        found = version_resource(stage / exe)
        if found is not None:
            assert found.startswith(version), f"{exe} says {found}"
    plain = ROOT / "build" / "plain"
    for program in ["lidwarden", "lidwarden-app"]:
        expect_equal(run([plain / program, "--version"]).stdout, f"{program} {version}\n", f"{program} --version")
