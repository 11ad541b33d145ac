#!/usr/bin/python3
"""Reads the Windows resources of the built programs with tools nobody here wrote: the
cross toolchain's objdump lists the resource directory, icoutils' wrestool takes the
resources out, Python's XML parser reads the manifest, Pillow and icotool decode the icon.

Usage: check_resources.py VERSION ICO EXE...

VERSION is the project version ("0.1.0"), ICO the icon file the build drew. Prints one
line per program checked and "ok"; any fault ends it with exit code 1 and the reason.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image

ICON_SIZES = {16, 20, 24, 32, 48, 256}
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# Resource types: icon, icon group, version, manifest.
RESOURCE_TYPES = {3, 14, 16, 24}
DESCRIPTIONS = {"lidwarden-app.exe": "Lidwarden", "lidwarden.exe": "Lidwarden companion tool"}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def resource_types(exe):
    """The first level of the resource directory as objdump prints it."""
    listing = run("x86_64-w64-mingw32-objdump", "-p", exe).decode("utf-8", "replace")
    if "The .rsrc Resource Directory section" not in listing:
        return set()
    types = set()
    for line in listing.splitlines():
        # Type entries are the ones indented by exactly three blanks after the offset.
        parts = line.split("Entry: ID: 0x")
        if len(parts) == 2 and line[3:6] == "   " and line[6] != " ":
            types.add(int(parts[1].split(",")[0], 16))
    return types


def check_manifest(exe, name):
    text = run("wrestool", "-x", "--raw", "--type=24", "--name=1", exe)
    if not check(text, name + ": no manifest"):
        return
    root = ElementTree.fromstring(text)
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "w16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
          "w05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
    check(level is not None and level.get("level") == "asInvoker", name + ": not asInvoker")
    systems = [e.get("Id") for e in root.findall("c:compatibility/c:application/c:supportedOS", ns)]
    check(WINDOWS_10 in systems, name + ": no Windows 10/11 supportedOS, got %r" % systems)
    awareness = root.find("v3:application/v3:windowsSettings/w16:dpiAwareness", ns)
    check(awareness is not None and awareness.text.strip() == "PerMonitorV2", name + ": not per-monitor v2")
    aware = root.find("v3:application/v3:windowsSettings/w05:dpiAware", ns)
    check(aware is not None and aware.text.strip().lower() == "true/pm", name + ": no per-monitor fallback")
    controls = [e for e in root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0", name + ": no common controls 6")


def version_block(data, at):
    """One node of a VS_VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + size]
    children = []
    child_at = (value_at + size + 3) & ~3
    while child_at < end:
        child = version_block(data, child_at)
        children.append(child)
        child_at = (child[3] + 3) & ~3
    return key, value, children, end


def check_version(exe, name, version):
    data = run("wrestool", "-x", "--raw", "--type=16", "--name=1", exe)
    if not check(data, name + ": no version resource"):
        return
    key, fixed, children, _ = version_block(data, 0)
    check(key == "VS_VERSION_INFO", name + ": version resource is %r" % key)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    check(signature == 0xFEEF04BD, name + ": no fixed file information")
    parts = [int(p) for p in version.split(".")] + [0]
    want_ms, want_ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    check((file_ms, file_ls) == (want_ms, want_ls), name + ": file version %08x %08x" % (file_ms, file_ls))
    check((product_ms, product_ls) == (want_ms, want_ls), name + ": product version differs")
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[2]:
                for entry in table[2]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    want = {"CompanyName": "Lidwarden", "ProductName": "Lidwarden", "FileDescription": DESCRIPTIONS[name],
            "FileVersion": version, "ProductVersion": version, "OriginalFilename": name}
    for field, text in want.items():
        check(strings.get(field) == text, "%s: %s is %r, not %r" % (name, field, strings.get(field), text))


def icon_pixels(source):
    """Every size of an .ico as Pillow decodes it: {side: RGBA bytes}."""
    image = Image.open(source)
    pictures = {}
    for size in image.ico.sizes():
        picture = image.ico.getimage(size).convert("RGBA")
        check(picture.size == size, "a %r entry decodes as %r" % (size, picture.size))
        pictures[size[0]] = picture.tobytes()
    return pictures


def check_icon(exe, name, drawn):
    with tempfile.TemporaryDirectory() as folder:
        run("wrestool", "-x", "--type=14", "--name=1", "-o", folder, exe)
        files = os.listdir(folder)
        if not check(len(files) == 1, name + ": icon group not extracted: %r" % files):
            return
        path = os.path.join(folder, files[0])
        listed = run("icotool", "-l", path).decode()
        sides = {int(w.split("=")[1]) for line in listed.splitlines() for w in line.split() if w.startswith("--width=")}
        check(sides == ICON_SIZES, name + ": icotool lists sizes %r" % sorted(sides))
        depths = {w.split("=")[1] for line in listed.splitlines() for w in line.split() if w.startswith("--bit-depth=")}
        check(depths == {"32"}, name + ": icotool lists bit depths %r" % sorted(depths))
        pictures = icon_pixels(path)
    check(set(pictures) == ICON_SIZES, name + ": Pillow finds sizes %r" % sorted(pictures))
    check(pictures == drawn, name + ": the icon in the program differs from the one drawn")


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    version, ico, exes = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(ico, "rb") as f:
        drawn = icon_pixels(io.BytesIO(f.read()))
    check(set(drawn) == ICON_SIZES, "the drawn icon has sizes %r" % sorted(drawn))
    for exe in exes:
        name = os.path.basename(exe)
        types = resource_types(exe)
        check(RESOURCE_TYPES <= types, name + ": objdump lists resource types %r" % sorted(types))
        check_manifest(exe, name)
        check_version(exe, name, version)
        check_icon(exe, name, drawn)
        print(name + " checked")
    if failures:
        sys.stderr.write("\n".join(failures) + "\n")
        sys.exit(1)
    print("ok")


main()
