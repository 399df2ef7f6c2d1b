#!/usr/bin/env python3
"""Writes the C++ table of the built pages: each file of the folder is assembled into the binary
with .incbin, under its absolute path ("/index.html", "/assets/main-x.js"), with its media type and
its SHA-256 (the scripts' hashes also go into the content-security policy)."""

import base64
import hashlib
import os
import sys

MEDIA_TYPES = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".json": "application/json",
    ".woff2": "font/woff2",
    ".woff": "font/woff",
    ".txt": "text/plain",
}


def main(dist, output, extra):
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            files.append(("/" + os.path.relpath(full, dist).replace(os.sep, "/"), full))
    # Files from beside the pages (the tray icon), served under their own paths.
    for item in extra:
        path, full = item.split("=", 1)
        files.append((path, os.path.abspath(full)))
    files.sort()
    if not any(path == "/index.html" for path, _ in files):
        sys.exit(f"embed_assets: {dist} holds no index.html")

    lines = ["// Generated from the built pages by embed_assets.py; not edited by hand.",
             '#include "embedded_assets.hpp"', "", "__asm__(", '    ".section .rodata\\n"']
    rows = []
    for i, (path, full) in enumerate(files):
        ext = os.path.splitext(path)[1].lower()
        if ext not in MEDIA_TYPES:
            sys.exit(f"embed_assets: no media type for {path}")
        if '"' in full or "\\" in full:
            sys.exit(f"embed_assets: cannot embed a file whose path holds quotes: {full}")
        with open(full, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        lines += [f'    ".balign 16\\n"', f'    "nv_asset_{i}:\\n"',
                  f'    ".incbin \\"{full}\\"\\n"', f'    "nv_asset_{i}_end:\\n"']
        rows.append((i, path, MEDIA_TYPES[ext], base64.b64encode(digest).decode()))
    lines += ['    ".previous\\n");', ""]
    for i, *_ in rows:
        lines.append(f'extern "C" const unsigned char nv_asset_{i}[], nv_asset_{i}_end[];')
    lines += ["", "namespace nv::app {", "", "const EmbeddedAsset kEmbeddedAssets[] = {"]
    for i, path, media, digest in rows:
        lines.append(f'    {{"{path}", "{media}", nv_asset_{i}, nv_asset_{i}_end, "{digest}"}},')
    lines += ["};", "", "const std::size_t kEmbeddedAssetCount = std::size(kEmbeddedAssets);", "",
              "}  // namespace nv::app", ""]
    text = "\n".join(lines)
    try:
        with open(output) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(output, "w") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: embed_assets.py DIST_DIR OUTPUT.cpp [PATH=FILE ...]")
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
