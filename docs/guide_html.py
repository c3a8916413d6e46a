#!/usr/bin/env python3
"""Makes the user guide's HTML page from its Markdown source.

    guide_html.py CMARK_GFM SOURCE.md OUTPUT.html

cmark-gfm renders the Markdown (GitHub's tables and links, raw HTML left
out); this script gives every heading the id a Markdown viewer would give it,
so that the table of contents and the "见第 N 节" links work in a browser
too, and wraps the body in a whole page: UTF-8, lang zh-CN, the first heading
as its title and a small style sheet of its own (the page loads nothing from
anywhere). The page is written under a temporary name and renamed, so that a
failed run leaves no half page.
"""

import html
import os
import re
import subprocess
import sys

STYLE = """
body { margin: 0 auto; max-width: 60em; padding: 1em 2em 4em; line-height: 1.6;
       font-family: "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif;
       color: #1f2328; background: #fff; }
h1 { border-bottom: 2px solid #2f5d8a; padding-bottom: .3em; }
h2 { border-bottom: 1px solid #d0d7de; padding-bottom: .2em; margin-top: 2em; }
h3, h4 { margin-top: 1.6em; }
code, pre { font-family: "Noto Sans Mono CJK SC", "DejaVu Sans Mono", monospace; font-size: .92em; }
code { background: #f2f4f6; padding: .1em .3em; border-radius: 3px; }
pre { background: #f2f4f6; padding: .8em 1em; overflow-x: auto; border-radius: 4px; }
pre code { background: none; padding: 0; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #c8d0d8; padding: .35em .6em; vertical-align: top; text-align: left; }
th { background: #eaf0f6; white-space: nowrap; }
tr:nth-child(even) td { background: #f8fafc; }
img { max-width: 100%; border: 1px solid #d0d7de; }
blockquote { margin: 1em 0; padding: .2em 1em; border-left: 4px solid #e0a800; background: #fff8e1; }
a { color: #0b57a4; }
@media print { body { max-width: none; } a { color: inherit; } }
"""

TAG = re.compile(r"<[^>]+>")
HEADING = re.compile(r"<h([1-6])>(.*?)</h\1>", re.S)


def slug(text):
    """The id of a heading as Markdown viewers make it: lower case, the
    punctuation dropped (letters of every script, digits, '_' and '-' stay),
    each space a '-'."""
    text = html.unescape(TAG.sub("", text)).strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " _-")
    return text.replace(" ", "-")


def page(body):
    seen = {}
    title = []

    def with_id(m):
        level, inner = m.group(1), m.group(2)
        base = slug(inner)
        n = seen.get(base, 0)
        seen[base] = n + 1
        ident = base if n == 0 else f"{base}-{n}"
        if not title:
            title.append(html.unescape(TAG.sub("", inner)).strip())
        return f'<h{level} id="{html.escape(ident, quote=True)}">{inner}</h{level}>'

    body = HEADING.sub(with_id, body)
    name = html.escape(title[0] if title else "用户指南")
    return (
        "<!DOCTYPE html>\n"
        '<html lang="zh-CN">\n<head>\n<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f"<title>{name}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
        f"{body}</body>\n</html>\n"
    )


def main(argv):
    if len(argv) != 4:
        print("usage: guide_html.py CMARK_GFM SOURCE.md OUTPUT.html", file=sys.stderr)
        return 2
    cmark, source, output = argv[1:]
    with open(source, "rb") as f:
        markdown = f.read()
    rendered = subprocess.run([cmark, "--extension", "table", "--extension", "autolink",
                               "--to", "html"], input=markdown, capture_output=True, check=False)
    if rendered.returncode != 0:
        sys.stderr.write(rendered.stderr.decode("utf-8", "replace"))
        print(f"guide_html.py: {cmark} failed on {source}", file=sys.stderr)
        return 1
    text = page(rendered.stdout.decode("utf-8"))
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
