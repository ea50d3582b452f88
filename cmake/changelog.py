#!/usr/bin/env python3
"""Turns CHANGELOG.md into the Debian changelog and the AppStream release notes.

    changelog.py debian <CHANGELOG.md> <package> <maintainer> <out.gz>
    changelog.py metainfo <CHANGELOG.md> <metainfo template> <out.xml>

A version's section is a "## <version> (YYYY-MM-DD)" heading followed by "- " items, whose continuation lines
are indented; the text before the first heading is the file's own introduction.
"""
import datetime
import email.utils
import gzip
import re
import sys
import textwrap
from xml.sax.saxutils import escape

HEADING = re.compile(r"^## (\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\)$")


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


def read_releases(path):
    releases = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("## "):
                m = HEADING.match(line)
                if not m:
                    fail(path, number, 'a version heading reads "## 1.2.3 (YYYY-MM-DD)"')
                datetime.date.fromisoformat(m.group(2))
                releases.append({"version": m.group(1), "date": m.group(2), "items": []})
            elif not releases or not line.strip():
                continue
            elif line.startswith("- "):
                releases[-1]["items"].append(line[2:].strip())
            elif line.startswith("  ") and releases[-1]["items"]:
                releases[-1]["items"][-1] += " " + line.strip()
            else:
                fail(path, number, 'a version\'s notes are "- " items')
    if not releases:
        sys.exit(f"{path}: no version section")
    for r in releases:
        if not r["items"]:
            sys.exit(f"{path}: version {r['version']} has no notes")
    return releases


def debian(releases, package, maintainer):
    out = []
    for r in releases:
        # Noon UTC: the date alone is what the notes say; any fixed time keeps the build reproducible.
        when = datetime.datetime.fromisoformat(r["date"] + "T12:00:00+00:00")
        out.append(f"{package} ({r['version']}) unstable; urgency=medium\n\n")
        for item in r["items"]:
            out.append(textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ") + "\n")
        out.append(f"\n -- {maintainer}  {email.utils.format_datetime(when)}\n\n")
    return "".join(out).rstrip("\n") + "\n"


def metainfo(releases, template):
    block = ["<releases>"]
    for r in releases:
        block.append(f'    <release version="{r["version"]}" date="{r["date"]}">')
        block.append("      <description>")
        block.append("        <ul>")
        block += [f"          <li>{escape(item)}</li>" for item in r["items"]]
        block.append("        </ul>")
        block.append("      </description>")
        block.append("    </release>")
    block.append("  </releases>")
    text, count = re.subn(r"<releases\s*/>", lambda _: "\n".join(block), template)
    if count != 1:
        sys.exit("the metainfo template needs exactly one <releases/> element")
    return text


def main(argv):
    if len(argv) == 6 and argv[1] == "debian":
        text = debian(read_releases(argv[2]), argv[3], argv[4])
        # Maximum compression, no name and no time stamp in the header, as Debian's tools write it.
        with open(argv[5], "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                                                       mtime=0) as gz:
            gz.write(text.encode("utf-8"))
    elif len(argv) == 5 and argv[1] == "metainfo":
        with open(argv[3], encoding="utf-8") as f:
            template = f.read()
        with open(argv[4], "w", encoding="utf-8") as f:
            f.write(metainfo(read_releases(argv[2]), template))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
