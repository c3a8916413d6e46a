#!/usr/bin/env python3
"""The user guide's page as the build made it, and as a browser follows it.

    guide_html_test.py BUILT.html CMARK_GFM

- the page is whole: doctype, lang zh-CN, UTF-8, a title;
- every picture it shows is a PNG beside it, every local link leads to a file
  beside it or to an id in the page (the table of contents, "见第 N 节"), and
  nothing sends a reader to README.md;
- no Markdown is left showing in the text (a picture's "![", a table's
  "|---|", a link's "](", "**");
- guide_html.py on a small fixture gives headings the ids a Markdown viewer
  gives them, so that links written for the Markdown hold in the page.
"""

import html
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse
from html.parser import HTMLParser

failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.images, self.links, self.text = [], [], [], []
        self.lang = self.charset = self.title = None
        self._in_title = False
        self._code = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.append(a["id"])
        if tag == "html":
            self.lang = a.get("lang")
        elif tag == "meta" and "charset" in a:
            self.charset = a["charset"].lower()
        elif tag == "title":
            self._in_title = True
        elif tag == "img":
            self.images.append(a.get("src", ""))
        elif tag == "a" and "href" in a:
            self.links.append(a["href"])
        elif tag in ("code", "pre"):
            self._code += 1

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag in ("code", "pre"):
            self._code -= 1

    def handle_data(self, data):
        if self._in_title:
            self.title = (self.title or "") + data
        elif self._code == 0:
            self.text.append(data)


def parse(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    page = Page()
    page.feed(source)
    return source, page


def check_page(path):
    if not os.path.isfile(path):
        fail(f"{path} was not built")
        return
    folder = os.path.dirname(path)
    source, page = parse(path)
    if not source.startswith("<!DOCTYPE html>"):
        fail("the page has no doctype")
    if page.lang != "zh-CN":
        fail(f"the page's language is {page.lang!r}, not zh-CN")
    if page.charset != "utf-8":
        fail(f"the page's charset is {page.charset!r}, not utf-8")
    if not (page.title or "").strip():
        fail("the page has no title")
    if "<table>" not in source:
        fail("no table was rendered (is the table extension on?)")

    if len(set(page.ids)) != len(page.ids):
        doubled = sorted({i for i in page.ids if page.ids.count(i) > 1})
        fail(f"ids given twice: {doubled}")

    markdown = open(os.path.join(folder, "user-guide.zh-CN.md"), encoding="utf-8").read()
    shown = len(re.findall(r"!\[[^\]]*\]\([^)]+\)", markdown))
    if len(page.images) != shown or shown == 0:
        fail(f"the Markdown shows {shown} pictures, the page {len(page.images)}")
    for src in page.images:
        local = urllib.parse.unquote(src)
        if urllib.parse.urlparse(src).scheme or local.startswith("/"):
            fail(f"picture {src} is not beside the page")
            continue
        picture = os.path.join(folder, local)
        try:
            with open(picture, "rb") as f:
                head = f.read(8)
        except OSError:
            fail(f"picture {src} does not resolve")
            continue
        if head != b"\x89PNG\r\n\x1a\n":
            fail(f"picture {src} is not a PNG")

    ids = set(page.ids)
    for href in page.links:
        parts = urllib.parse.urlparse(href)
        if parts.scheme in ("http", "https", "mailto"):
            continue
        if parts.scheme:
            fail(f"link {href} has a scheme a desk may not open")
            continue
        target = urllib.parse.unquote(parts.path)
        if "readme" in target.lower():
            fail(f"link {href} sends the reader to a README")
        if target and not os.path.exists(os.path.join(folder, target)):
            fail(f"link {href} leads to no file beside the page")
        fragment = urllib.parse.unquote(parts.fragment)
        if not target and fragment not in ids:
            fail(f"link {href} leads to no heading of the page")
    if "README" in source:
        fail("the page names a README (not installed, and in English)")

    text = "".join(page.text)
    for left, name in (("![", "a picture's"), ("|---", "a table's"), ("](", "a link's"),
                       ("**", "bold's"), ("raw HTML omitted", "left-out HTML's")):
        at = text.find(left)
        if at >= 0:
            fail(f"{name} Markdown shows in the text: …{text[max(0, at - 30):at + 30]!r}…")


# Headings as the guide writes them, with the links a Markdown viewer makes
# for them: punctuation (full-width too) dropped, spaces made '-', a second
# heading of the same text given '-1'.
FIXTURE = """# 标题

1. [在主程序中下载读数（只显示，不保存）](#6-在主程序中下载读数只显示不保存)
2. [“查 询”页](#44-查-询页)
3. [设备台账和旧数据的导入（velmora-import）](#11-设备台账和旧数据的导入velmora-import)
4. [Error opening serial port.](#error-opening-serial-port)
5. [第二个](#注意-1)

## 6. 在主程序中下载读数（只显示，不保存）
### 4.4 “查 询”页
## 11. 设备台账和旧数据的导入（velmora-import）
### Error opening serial port.
### 注意
### 注意

| a | b |
|---|---|
| `x` | **y** |
"""


def check_ids(cmark):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "guide_html.py")
    with tempfile.TemporaryDirectory() as scratch:
        md = os.path.join(scratch, "fixture.md")
        out = os.path.join(scratch, "fixture.html")
        with open(md, "w", encoding="utf-8") as f:
            f.write(FIXTURE)
        run = subprocess.run([sys.executable, script, cmark, md, out], capture_output=True, text=True)
        if run.returncode != 0:
            fail(f"guide_html.py failed on the fixture: {run.stderr}")
            return
        _, page = parse(out)
        ids = set(page.ids)
        for href in page.links:
            fragment = urllib.parse.unquote(urllib.parse.urlparse(href).fragment)
            if fragment not in ids:
                fail(f"fixture: link #{fragment} finds no heading; ids are {sorted(ids)}")
        if page.title != "标题":
            fail(f"fixture: the title is {page.title!r}")
        if not os.path.exists(out) or os.path.exists(out + ".tmp"):
            fail("fixture: the page was not put in place")
        # A failing converter leaves no page behind.
        bad = subprocess.run([sys.executable, script, "/bin/false", md, out + "2"], capture_output=True)
        if bad.returncode == 0 or os.path.exists(out + "2") or os.path.exists(out + "2.tmp"):
            fail("a failed conversion was not reported, or left a page")


def main(argv):
    if len(argv) != 3:
        print("usage: guide_html_test.py BUILT.html CMARK_GFM", file=sys.stderr)
        return 2
    check_page(argv[1])
    check_ids(argv[2])
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("guide page: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
