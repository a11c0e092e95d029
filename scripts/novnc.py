#!/usr/bin/env python3
"""Assembles the remote viewer tree served under /remote.

Usage: novnc.py --work DIR --out DIR

  core/ and vendor/   npm package @novnc/novnc (NPM_VERSION), tarball checked
                      against its pinned SHA-512
  app/, vnc.html,     Debian's novnc package (apt-get download, signature
  notices             checked by apt through its signed package lists)

vnc.html is then changed in three places: the title, the icon, and the logo
text of the control bar and of the connect dialog. Downloads are kept in
WORK/cache, so a rebuild assembles again without fetching anything.
"""
import argparse
import base64
import glob
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

NPM_PACKAGE = "@novnc/novnc"
NPM_VERSION = "1.4.0"
NPM_SHA512 = "kW6ALMc5BuH08e/ond/I1naYcfjc19JYMN1EdtmgjjjzPGCjW8fMtVM3MwM6q7YLRjPlQ3orEvoKMgSS7RkEVQ=="
DEB_PACKAGE = "novnc"
DEB_PREFERRED = "1:1.3.0-1"  # the app/ that was tried against core 1.4.0

TITLE = "TALVEX Remote Control"
LOGO_WORD = "talvex"


def fail(message):
    sys.exit("novnc: " + message)


def run(cmd, cwd=None, quiet=False):
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0 and not quiet:
        sys.stderr.write(result.stdout + result.stderr)
    return result


def sha512_b64(path):
    digest = hashlib.sha512()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return base64.b64encode(digest.digest()).decode()


def fetch_npm(cache):
    name = "novnc-novnc-%s.tgz" % NPM_VERSION
    path = os.path.join(cache, name)
    if not os.path.exists(path):
        result = run(["npm", "pack", "%s@%s" % (NPM_PACKAGE, NPM_VERSION), "--pack-destination", cache,
                      "--silent"])
        if result.returncode != 0 or not os.path.exists(path):
            fail("npm pack %s@%s failed" % (NPM_PACKAGE, NPM_VERSION))
    if sha512_b64(path) != NPM_SHA512:
        os.remove(path)
        fail("%s does not match its pinned SHA-512; removed it" % name)
    return path


def apt_download(cache):
    """apt-get download into the cache; True when a .deb arrived."""
    options = []
    if os.geteuid() == 0:
        # Root downloads into a directory the _apt user cannot enter.
        options = ["-o", "APT::Sandbox::User=root"]
    for spec in ("%s=%s" % (DEB_PACKAGE, DEB_PREFERRED), DEB_PACKAGE):
        result = run(["apt-get", "download", "-q"] + options + [spec], cwd=cache, quiet=True)
        if result.returncode == 0 and find_deb(cache):
            if spec == DEB_PACKAGE:
                sys.stderr.write("novnc: %s not available; took the candidate version\n" % DEB_PREFERRED)
            return True
    return False


def find_deb(cache):
    found = sorted(glob.glob(os.path.join(cache, DEB_PACKAGE + "_*_all.deb")))
    return found[-1] if found else None


def fetch_deb(cache):
    deb = find_deb(cache)
    if deb:
        return deb
    if not apt_download(cache):
        # A machine that already installed the package may still hold it.
        archived = sorted(glob.glob("/var/cache/apt/archives/%s_*_all.deb" % DEB_PACKAGE))
        if archived:
            shutil.copy(archived[-1], cache)
        elif os.geteuid() == 0 and run(["apt-get", "update", "-qq"]).returncode == 0 and apt_download(cache):
            pass
        else:
            fail("apt-get download %s failed: the package lists may be missing (run apt-get update)"
                 % DEB_PACKAGE)
    deb = find_deb(cache)
    if not deb:
        fail("no %s package file in %s" % (DEB_PACKAGE, cache))
    return deb


def deb_version(deb):
    result = run(["dpkg-deb", "-f", deb, "Version"])
    if result.returncode != 0:
        fail("dpkg-deb cannot read %s" % deb)
    return result.stdout.strip()


def replace_once(text, pattern, replacement, what, flags=0):
    new, count = re.subn(pattern, replacement, text, count=1, flags=flags)
    if count != 1:
        fail("vnc.html: %s not found" % what)
    return new


def patch_vnc_html(path):
    with open(path, encoding="utf-8") as f:
        html = f.read()
    html = replace_once(html, r"<title>[^<]*</title>", "<title>%s</title>" % TITLE, "title")
    # Every icon link (and the commented-out SVG one) becomes the admin app's icon.
    html = replace_once(html, r"[ \t]*<!-- Icons.*?\n(?:.*?\n)*?(?=[ \t]*<!-- Apple)",
                        '    <link rel="icon" type="image/svg+xml" href="/favicon.svg">\n\n', "icon links")
    if re.search(r'rel="icon"[^>]*app/images', html):
        fail("vnc.html: an icon link is left")
    html = replace_once(html, r'(<h1 class="noVNC_logo" translate="no">)<span>no</span><br>VNC(</h1>)',
                        r"\1<span>%s</span><br>remote\2" % LOGO_WORD, "control bar logo")
    html = replace_once(html, r'(<div class="noVNC_logo" translate="no">)<span>no</span>VNC(</div>)',
                        r"\1<span>%s</span> remote\2" % LOGO_WORD, "connect dialog logo")
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)


NOTICE = """Remote viewer: noVNC, HTML5 VNC client (https://novnc.com)

This tree combines two releases of noVNC:
  core/, vendor/   noVNC {npm} (npm package {package}), with its LICENSE.txt,
                   AUTHORS and docs/LICENSE.* licence texts
  app/, vnc.html   noVNC as packaged by Debian, package {deb_name} {deb}, with
                   Debian's copyright file (copyright) and README.md
vnc.html is changed in three places: its title, its icon (/favicon.svg) and
the logo text. view.html is Talvex's own page.
"""


def assemble(work, out):
    cache = os.path.join(work, "cache")
    os.makedirs(cache, exist_ok=True)
    tgz = fetch_npm(cache)
    deb = fetch_deb(cache)
    version = deb_version(deb)

    staging = tempfile.mkdtemp(prefix="remote.", dir=work)
    try:
        unpacked = os.path.join(staging, "unpacked")
        os.makedirs(unpacked)
        with tarfile.open(tgz) as tar:
            for member in tar.getmembers():
                if not member.name.startswith("package/") or ".." in member.name.split("/"):
                    fail("unexpected entry %s in %s" % (member.name, tgz))
            try:
                tar.extractall(unpacked, filter="data")
            except TypeError:  # Python without extraction filters; names were checked above
                tar.extractall(unpacked)
        npm_root = os.path.join(unpacked, "package")
        deb_root = os.path.join(staging, "deb")
        if run(["dpkg-deb", "-x", deb, deb_root]).returncode != 0:
            fail("dpkg-deb -x %s failed" % deb)
        share = os.path.join(deb_root, "usr", "share", "novnc")
        doc = os.path.join(deb_root, "usr", "share", "doc", "novnc")

        tree = os.path.join(staging, "remote")
        os.makedirs(tree)
        shutil.copytree(os.path.join(npm_root, "core"), os.path.join(tree, "core"))
        shutil.copytree(os.path.join(npm_root, "vendor"), os.path.join(tree, "vendor"))
        for name in ("LICENSE.txt", "AUTHORS"):
            shutil.copy(os.path.join(npm_root, name), tree)
        os.makedirs(os.path.join(tree, "docs"))
        for path in glob.glob(os.path.join(npm_root, "docs", "LICENSE.*")):
            shutil.copy(path, os.path.join(tree, "docs"))

        shutil.copytree(os.path.join(share, "app"), os.path.join(tree, "app"))
        shutil.copy(os.path.join(share, "vnc.html"), tree)
        shutil.copy(os.path.join(doc, "copyright"), tree)
        readme = os.path.join(doc, "README.md.gz")
        if os.path.exists(readme):
            with gzip.open(readme) as src, open(os.path.join(tree, "README.md"), "wb") as dst:
                shutil.copyfileobj(src, dst)
        with open(os.path.join(tree, "NOTICE.txt"), "w", encoding="utf-8") as f:
            f.write(NOTICE.format(npm=NPM_VERSION, package=NPM_PACKAGE, deb_name=DEB_PACKAGE, deb=version))
        patch_vnc_html(os.path.join(tree, "vnc.html"))

        # Replace the previous tree in one step.
        if os.path.isdir(out):
            shutil.rmtree(out)
        os.replace(tree, out)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    print("novnc: core %s (npm) + app %s (Debian) in %s" % (NPM_VERSION, version, out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    assemble(os.path.abspath(args.work), os.path.abspath(args.out))


if __name__ == "__main__":
    main()
