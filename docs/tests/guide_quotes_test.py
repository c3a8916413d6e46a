#!/usr/bin/env python3
"""The user guide's quotes of the tools, checked against the tools themselves.

    guide_quotes_test.py GUIDE.md BUILD

The guide quotes what the command-line tools print: messages, the lines of an
import's summary, options and exit codes. Every case below runs a tool of
this build in a scratch folder, under the locale it pins, and checks

- the exit code;
- that each quote is in the guide, as `quote`, and that a line of the
  program's output matches it: in a quote, <…> (a placeholder of the guide's,
  such as <文件>) and … stand for any text;
- where the guide's table row of a quote has a column "退出码", that it gives
  the same code.

Then, for each tool, the exit codes its --help lists against the guide's
"退出码：" summary of that tool; every option the guide writes in a tool's
command line against the tool's --help; the defaults the guide names; and the
guide's example of a register import against the summary the importer prints
for the same rows, line by line.

To adjust a quote, change the guide and the row here together. AWAITING names
the cases the guide already states in the form the programs are to take; such
a case is reported, not failed, while it still fails, and fails once it
passes, so that it is not forgotten there.
"""

import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

# Desks run Chinese (zh_CN.UTF-8); a quote of an English message pins C.UTF-8.
ZH = "zh_CN.UTF-8"
EN = "C.UTF-8"

# Cases the guide states in the form the programs are about to take.
AWAITING: set = set()

TOOLS = {
    "velmora-dbtool": "tools/dbtool/velmora-dbtool",
    "velmora-import": "tools/import/velmora-import",
    "velmora-report": "tools/report/velmora-report",
    "velmora-collect": "tools/collect/velmora-collect",
    "velmora-simulator": "tools/simulator/velmora-simulator",
    "velmora": "packaging/velmora",
    "velmora-web": "tools/web/velmora-web",
}
# Tools whose cases are left out, with a line saying so, where this build has
# none: the web view is built once its pages are in the tree.
OPTIONAL_TOOLS = {"velmora-web"}

failures = []
awaited = []


class Case:
    def __init__(self, name, argv, code, quotes, lang=EN, folder=".", stdin=None):
        self.name, self.argv, self.code, self.quotes = name, argv, code, quotes
        self.lang, self.folder = lang, folder


CASES = [
    # velmora-dbtool
    Case("dbtool: no command", ["velmora-dbtool"], 2, ["no command given"]),
    Case("dbtool: unknown command", ["velmora-dbtool", "frob"], 2, ['unknown command "<命令>"']),
    Case("dbtool: no database", ["velmora-dbtool", "check"], 2,
         ["velmora-dbtool: no database given (see --help)"]),
    Case("dbtool: no such file", ["velmora-dbtool", "check", "nosuch.db"], 1,
         ["velmora-dbtool: <文件>: no such file"]),
    Case("dbtool: create over a file", ["velmora-dbtool", "create", "velmora.db"], 1,
         ["velmora-dbtool: <文件> already exists; not touching it"]),
    Case("dbtool: check", ["velmora-dbtool", "check", "velmora.db"], 0,
         ["journal: wal (write-ahead log: writes do not wait for readers)",
          "ok: every table, view and column the program uses is there"]),
    Case("dbtool: check a rollback journal", ["velmora-dbtool", "check", "rollback.db"], 0,
         ["journal: delete (rollback journal: a write waits while another desk reads)"]),
    Case("dbtool: check a foreign file", ["velmora-dbtool", "check", "foreign.db"], 1, ["missing:"]),
    Case("dbtool: journal on a server",
         ["velmora-dbtool", "create", "postgresql://velmora@dbhost/velmora", "--journal", "wal"], 2,
         ["velmora-dbtool: --journal is for SQLite files: a PostgreSQL server keeps its own log (see --help)"]),
    Case("dbtool: backup", ["velmora-dbtool", "backup", "velmora.db", "backups"], 0, []),
    # velmora-report
    Case("report: a bad date", ["velmora-report", "r.xlsx", "--from", "2026-13-01", "--to", "2026-12-01",
                                "--database", "velmora.db"], 2,
         ['--from takes a date YYYY-MM-DD, not "<文字>" (see --help)']),
    Case("report: a reversed period", ["velmora-report", "r.xlsx", "--from", "2026-12-01", "--to", "2026-11-01",
                                       "--database", "velmora.db"], 2,
         ["the period ends (<日期>) before it begins (<日期>) (see --help)"]),
    Case("report: no such line", ["velmora-report", "r.xlsx", "--from", "2026-01-01", "--to", "2026-12-31",
                                  "--line", "无此线", "--database", "velmora.db"], 3,
         ['no line is named "<名称>"']),
    Case("report: no sys.txt", ["velmora-report", "r.xlsx", "--from", "2026-01-01", "--to", "2026-12-31"], 4,
         ["cannot read sys.txt: <原因>"], folder="bare"),
    Case("report: no such folder", ["velmora-report", "nofolder/r.xlsx", "--from", "2026-01-01",
                                    "--to", "2026-12-31"], 5,
         ["cannot write <文件>: the folder does not exist"]),
    Case("report: a folder", ["velmora-report", "a-folder.xlsx", "--from", "2026-01-01", "--to", "2026-12-31"], 5,
         ["cannot write <文件>: it is a folder"]),
    Case("report: written", ["velmora-report", "巡检报告.xlsx", "--from", "2026-01-01", "--to", "2026-12-31"], 0,
         ["velmora-report: <文件> written: <N> devices, <N> readings read, <N> findings, <N> ms"]),
    Case("report: --from missing", ["velmora-report", "r.xlsx", "--to", "2026-12-31"], 2,
         ["--<选项> <值> is required"]),
    Case("report: --jump not a number", ["velmora-report", "r.xlsx", "--from", "2026-01-01", "--to", "2026-12-31",
                                         "--jump", "x"], 2,
         ['--<选项> takes a whole number …, not "<文字>"']),
    # velmora-collect
    Case("collect: no sys.txt", ["velmora-collect", "--port", "/dev/nosuch"], 3,
         ["cannot read sys.txt: File not found"], folder="bare"),
    Case("collect: an empty sys.txt", ["velmora-collect", "--port", "/dev/nosuch"], 3,
         ["the first line of sys.txt names no database"], folder="blank"),
    Case("collect: no database", ["velmora-collect", "--port", "/dev/nosuch", "--database", "nosuch.db"], 4,
         ["cannot reach the database '<数据库>': <原因>"]),
    Case("collect: a foreign database", ["velmora-collect", "--port", "/dev/nosuch", "--database", "foreign.db"], 5,
         ["the database '<数据库>' lacks what the collector writes:"]),
    Case("collect: no port", ["velmora-collect", "--port", "/dev/nosuch"], 6,
         ["cannot open the port '<端口>': Error opening serial port"]),
    Case("collect: --port twice", ["velmora-collect", "--port", "/dev/a", "--port", "/dev/b"], 2,
         ["<选项> given twice"]),
    Case("collect: --once with a value", ["velmora-collect", "--once=3", "--port", "/dev/a"], 2,
         ["<选项> takes no value"]),
    Case("collect: an unknown option", ["velmora-collect", "--port", "/dev/a", "--frob"], 2,
         ["unknown option <选项>"]),
    # velmora-simulator
    Case("simulator: no device", ["velmora-simulator", "/dev/nosuch"], 1, ["cannot open <设备>: <原因>"]),
    Case("simulator: not a serial device", ["velmora-simulator", "/dev/null"], 1,
         ["<设备> is not a serial device"]),
    Case("simulator: not triples", ["velmora-simulator", "/dev/null", "1", "2"], 2,
         ["records are triples: ID COUNT BATTERY"]),
    # velmora-web
    Case("web: no password", ["velmora-web", "user", "add", "lead", "--users", "web.users"], 6,
         ["no password given; nothing was changed"]),
    Case("web: no users file", ["velmora-web", "--database", "velmora.db", "--users", "nousers"], 4,
         ["cannot read the users file <文件>: it does not exist; add one with: velmora-web user add NAME --users <文件>"]),
    Case("web: --cert alone", ["velmora-web", "--cert", "site.pem"], 2, ["--cert and --key go together"]),
    # the launcher
    Case("launcher: --collect without a port", ["velmora", "--collect"], 2, ["usage: velmora [--collect DEVICE | --backup [--keep N] | --web [OPTION...]]"]),
    # velmora-import, whose lines are Chinese under every locale
    Case("jet: no such file", ["velmora-import", "jet", "旧数据.mdb"], 3, ["<文件>：文件不存在"], lang=ZH),
    Case("jet: not a Jet file", ["velmora-import", "jet", "fake.mdb"], 3,
         ["<文件>：不是 Jet 数据库（文件头不对）"], lang=ZH),
    Case("register: no such file", ["velmora-import", "register", "台账.xlsx"], 3,
         ["<文件>：文件不存在"], lang=ZH),
    Case("register: an .xls", ["velmora-import", "register", "old.xls"], 3,
         ["<文件>：只能读取 .xlsx 工作簿或 .csv 文件（旧的 .xls 请先另存为 .xlsx）"], lang=ZH),
    Case("register: not an xlsx", ["velmora-import", "register", "text.xlsx"], 3,
         ["<文件>：不是 xlsx 工作簿（…）"], lang=ZH),
    Case("register: no header", ["velmora-import", "register", "headless.csv"], 3,
         ["<文件>：找不到表头（需要 产品编号、线路、杆塔、相 四列的标题）"], lang=ZH),
    Case("register: no sys.txt", ["velmora-import", "register", "../设备台账.csv"], 4,
         ["无法读取 sys.txt：<原因>"], lang=ZH, folder="bare"),
    Case("register: no database", ["velmora-import", "register", "设备台账.csv", "--database", "nosuch.db"], 4,
         ["无法打开数据库 <数据库>：<原因>"], lang=ZH),
    Case("register: a dry run", ["velmora-import", "register", "设备台账.csv", "--dry-run"], 0,
         ["试运行（--dry-run）：没有写入任何数据。"], lang=ZH),
]

# Options whose defaults the guide names: (tool, what --help says, what the guide says).
DEFAULTS = [
    ("velmora-report", r"--jump N\s.*?\(default 10\)", "增量达到 N 次算“放电次数突增”，默认 10"),
    ("velmora-report", r"--still-days N\s.*?\(default 365\)", "计数器多少天没动算“长期未动作”，默认 365"),
    ("velmora-collect", r"within the last 10 minutes", "同一个数据包在 10 分钟内又发来一次"),
    ("velmora-simulator", r"at most 255", "一个数据包最多 255 条读数"),
]

# The sections whose "退出码：" summary covers a tool, by a word of the heading.
EXIT_SUMMARIES = {
    "velmora-collect": "用采集程序保存读数",
    "velmora-report": "巡检报告（velmora-report）",
    "velmora-import": "设备台账和旧数据的导入",
}

SETUP_REGISTER = """产品编号,线路,杆塔,相
201901010001,110kV东郊线,001号,A
201901010002,110kV东郊线,001号,B
201901010003,220kV南山线,009号,A
"""

# The guide's example of a register import: a title row and a blank row over
# the header; one row already registered, one registered elsewhere, one of a
# phase the importer refuses, a new line.
EXAMPLE_REGISTER = """巡检线路设备台账,,,,,
,,,,,
序号,设备编号,所属线路,杆号,相别,备注
1,201901010001,110kV东郊线,001号,A,
2,201901010002,220kV南山线,009号,B,
3,201901010004,110kV东郊线,002号,A,
4,201901010005,110kV东郊线,002号,B,
5,201901010006,110kV东郊线,002号,C,新装
6,201905010007,10kV新港线,001号,黄,
7,201905010008,10kV新港线,001号,绿,
8,201905010009,10kV新港线,001号,D,
9,201905010010,10kV新港线,001号,红,
"""


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def pattern(quote):
    """A quote as a pattern: <…> and … stand for any text."""
    out = []
    for piece in re.split(r"(<[^<>]+>|…)", quote):
        if piece == "…" or (piece.startswith("<") and piece.endswith(">") and len(piece) > 2
                            and not piece.startswith("<-")):
            out.append(".*?" if piece == "…" else ".+?")
        else:
            out.append(re.escape(piece))
    return re.compile("".join(out))


def run(build, argv, lang, cwd, timeout=60):
    env = dict(os.environ)
    for key in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(key, None)
    env.update(LANG=lang, LC_ALL=lang, QT_QPA_PLATFORM="offscreen")
    path = os.path.join(build, TOOLS[argv[0]])
    # The launcher is a shell script, configured but not made executable in the build.
    command = (["sh", path] if argv[0] == "velmora" else [path]) + argv[1:]
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)
    text = done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")
    return done.returncode, text


def exit_column(guide_lines, index):
    """The exit code the guide's table row at index gives, or None where its
    table has no column 退出码."""
    line = guide_lines[index]
    if not line.startswith("|"):
        return None
    top = index
    while top > 0 and guide_lines[top - 1].startswith("|"):
        top -= 1
    header = [c.strip() for c in guide_lines[top].strip().strip("|").split("|")]
    if "退出码" not in header:
        return None
    # Cells split on '|' outside code spans.
    cells, cell, in_code = [], "", False
    for c in line.strip()[1:]:
        if c == "`":
            in_code = not in_code
        if c == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
    column = header.index("退出码")
    return cells[column] if column < len(cells) else None


def of_tool(guide_lines, index):
    """The tool whose messages the guide's subsection at index lists, if its
    heading names one (the same message can stand under two tools with their
    own codes)."""
    for line in reversed(guide_lines[:index]):
        if line.startswith("### "):
            named = re.search(r"velmora(-[a-z]+)?\b", line)
            return named.group(0) if named else None
    return None


def check_case(case, build, scratch, guide, guide_lines):
    problems = []
    try:
        code, text = run(build, case.argv, case.lang, os.path.join(scratch, case.folder))
    except subprocess.TimeoutExpired:
        return [f"{case.name}: {' '.join(case.argv)} did not end"]
    if code != case.code:
        problems.append(f"{case.name}: exit {code}, not {case.code}; it printed:\n{text}")
    lines = text.splitlines()
    for quote in case.quotes:
        if f"`{quote}`" not in guide:
            problems.append(f"{case.name}: the guide does not quote `{quote}`")
        else:
            for i, line in enumerate(guide_lines):
                if f"`{quote}`" in line and of_tool(guide_lines, i) in (None, case.argv[0]):
                    given = exit_column(guide_lines, i)
                    if given is not None and given != str(case.code):
                        problems.append(f"{case.name}: the guide gives `{quote}` exit {given}, the program "
                                        f"exits {case.code}")
        p = pattern(quote)
        if not any(p.search(line) for line in lines):
            problems.append(f"{case.name}: no line matches `{quote}`; the program printed:\n{text}")
    return problems


def make_fixtures(build, scratch):
    os.makedirs(os.path.join(scratch, "bare"))
    os.makedirs(os.path.join(scratch, "blank"))
    os.makedirs(os.path.join(scratch, "a-folder.xlsx"))
    with open(os.path.join(scratch, "blank", "sys.txt"), "w") as f:
        f.write("\n")
    with open(os.path.join(scratch, "sys.txt"), "w") as f:
        f.write("velmora.db\n")
    code, text = run(build, ["velmora-dbtool", "create", "velmora.db"], EN, scratch)
    if code != 0:
        raise SystemExit(f"velmora-dbtool create failed: {text}")
    code, text = run(build, ["velmora-dbtool", "create", "rollback.db", "--journal", "delete"], EN, scratch)
    if code != 0:
        raise SystemExit(f"velmora-dbtool create --journal delete failed: {text}")
    foreign = sqlite3.connect(os.path.join(scratch, "foreign.db"))
    foreign.execute("create table t (x)")
    foreign.commit()
    foreign.close()
    with open(os.path.join(scratch, "fake.mdb"), "w") as f:
        f.write("not a Jet file\n")
    with open(os.path.join(scratch, "old.xls"), "wb") as f:
        f.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504))
    with open(os.path.join(scratch, "text.xlsx"), "w") as f:
        f.write("not a workbook\n")
    with open(os.path.join(scratch, "headless.csv"), "w", encoding="utf-8") as f:
        f.write("a,b\n1,2\n")
    with open(os.path.join(scratch, "setup.csv"), "w", encoding="utf-8") as f:
        f.write(SETUP_REGISTER)
    with open(os.path.join(scratch, "设备台账.csv"), "w", encoding="utf-8") as f:
        f.write(EXAMPLE_REGISTER)
    code, text = run(build, ["velmora-import", "register", "setup.csv"], ZH, scratch)
    if code != 0:
        raise SystemExit(f"the setup register did not import: {text}")


def guide_block(guide_lines, after):
    """The indented block following the line that holds `after`."""
    for i, line in enumerate(guide_lines):
        if after in line:
            block = []
            for later in guide_lines[i + 1:]:
                if later.startswith("    "):
                    block.append(later[4:])
                elif block:
                    break
            return block
    return None


def check_example(build, scratch, guide_lines):
    block = guide_block(guide_lines, "导入一个设备台账（CSV）的例子：")
    if not block:
        fail("the guide has no example of a register import")
        return
    code, text = run(build, ["velmora-import", "register", "设备台账.csv"], ZH, scratch)
    printed = [line for line in text.splitlines() if line.strip()]
    if code != 0:
        fail(f"the example register import exited {code}:\n{text}")
    # Progress on standard error is not part of the summary.
    summary = [line for line in printed if not line.startswith("velmora-import:")]
    if summary != block:
        fail("the guide's example of a register import is not what the importer prints:\n  guide:\n    "
             + "\n    ".join(block) + "\n  program:\n    " + "\n    ".join(summary))


def help_text(build, tool, scratch):
    code, text = run(build, [tool, "--help"], EN, scratch)
    if code != 0:
        fail(f"{tool} --help exited {code}")
    return text


def check_helps(build, scratch, guide, guide_lines):
    helps = {tool: help_text(build, tool, scratch) for tool in TOOLS if tool != "velmora"}

    # Exit codes: the guide's summary of each tool against its --help.
    sections = re.split(r"\n(?=## )", guide)
    for tool, heading in EXIT_SUMMARIES.items():
        listed = re.search(r"^exit codes:\n((?:  .*\n?)+)", helps[tool], re.M)
        codes = set(re.findall(r"^  (\d+)  ", listed.group(1), re.M)) if listed else set()
        section = next((s for s in sections if s.startswith("## ") and heading in s.splitlines()[0]), None)
        summary = None
        if section:
            summary = next((line for line in section.splitlines() if "退出码" in line and "：0 " in line), None)
        if not summary:
            fail(f"the guide has no exit code summary for {tool}")
            continue
        given = set(re.findall(r"[：；](\d+) ", summary))
        if given != codes:
            fail(f"{tool}: the guide lists exit codes {sorted(given)}, --help {sorted(codes)}")

    # Options: every option the guide writes in a tool's command line is one
    # the tool takes, and so is every command of velmora-dbtool and
    # velmora-import.
    commands = re.findall(r"`(velmora-[a-z]+ [^`]*)`", guide)
    commands += [line.strip() for line in guide_lines if re.match(r"\s{4,}velmora-[a-z]+ ", line)]
    for command in commands:
        words = command.split()
        tool = words[0]
        if tool not in helps:
            continue
        for word in words[1:]:
            option = re.match(r"(--[a-z][a-z-]*)", word)
            if option and not re.search(r"(^|\s|\[)" + re.escape(option.group(1)) + r"\b", helps[tool]):
                fail(f"the guide writes `{command}`, and {tool} --help has no {option.group(1)}")
        if tool in ("velmora-dbtool", "velmora-import") and len(words) > 1 and not words[1].startswith("-"):
            known = re.search(r"^commands:\n((?:  .*\n?)+)", helps[tool], re.M)
            names = set(re.findall(r"^  ([a-z]+)\s", known.group(1), re.M)) if known else set()
            if words[1] not in names:
                message = f"the guide writes `{command}`, and {tool} has no command {words[1]}"
                if tool == "velmora-dbtool" and words[1] == "backup":
                    awaits("dbtool: backup", message)
                else:
                    fail(message)

    for tool, said, written in DEFAULTS:
        if not re.search(said, helps[tool], re.S):
            fail(f"{tool} --help does not say {said!r}")
        if written not in guide:
            fail(f"the guide does not say {written!r}")


awaiting_failed = set()


def awaits(name, message):
    awaiting_failed.add(name)
    line = message if message.startswith(f"{name}:") else f"{name}: {message}"
    if line not in awaited:
        awaited.append(line)


def check_collect_exchange(build, scratch, guide):
    """A frame handed over through a pseudo-terminal pair: the collector's and
    the simulator's lines as the guide quotes them."""
    socat = shutil.which("socat")
    if not socat:
        print("SKIP: the exchange through socat (socat is not installed)")
        return
    a, b = os.path.join(scratch, "ttyA"), os.path.join(scratch, "ttyB")
    pair = subprocess.Popen([socat, f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    collector = None
    try:
        deadline = time.monotonic() + 10
        while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < deadline:
            time.sleep(0.05)
        # The collector's own lines under English; the exchange's log lines
        # are Chinese under every locale.
        env = dict(os.environ, LANG=EN, LC_ALL=EN)
        out = open(os.path.join(scratch, "collect.log"), "w+b")
        collector = subprocess.Popen([os.path.join(build, TOOLS["velmora-collect"]), "--port", a, "--once"],
                                     cwd=scratch, env=env, stdout=out, stderr=subprocess.STDOUT)
        while b"serving" not in open(out.name, "rb").read() and collector.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        code, sim = run(build, ["velmora-simulator", b, "201705120023", "35", "0", "209901010001", "3", "1"],
                        EN, scratch)
        collector.wait(timeout=30)
        log = open(out.name, "rb").read().decode("utf-8", "replace")
    except (subprocess.TimeoutExpired, OSError) as e:
        fail(f"the exchange through socat did not finish: {e}")
        return
    finally:
        if collector and collector.poll() is None:
            collector.send_signal(signal.SIGTERM)
            collector.wait(timeout=10)
        pair.terminate()
        pair.wait(timeout=10)
    if code != 0:
        fail(f"the simulator exited {code}:\n{sim}")
    if collector.returncode != 0:
        fail(f"the collector exited {collector.returncode}:\n{log}")
    before = len(failures)
    for quote, text in (("velmora-simulator: OK: frame of <N> bytes acknowledged, <N> records", sim),
                        ("velmora-collect: serving the handheld on <端口>; readings go to <数据库>", log),
                        ("已保存<N>条记录到数据库", log),
                        ("设备<编号>未登记：记录照常保存，线路和杆塔为空", log),
                        ("数据校验正确", log), ("发送字符串'done'给手持机", log),
                        ("设备ID:201705120023", log), ("放电次数:35", log), ("电池状态：预警", log)):
        if f"`{quote}`" not in guide:
            fail(f"the guide does not quote `{quote}`")
        if not any(pattern(quote).search(line) for line in text.splitlines()):
            fail(f"no line matches `{quote}`; printed:\n{text}")
    if len(failures) == before:
        print("the exchange through socat: ok")


def main(argv):
    if len(argv) != 3:
        print("usage: guide_quotes_test.py GUIDE.md BUILD", file=sys.stderr)
        return 2
    guide_path, build = argv[1], os.path.abspath(argv[2])
    with open(guide_path, encoding="utf-8") as f:
        guide = f.read()
    guide_lines = guide.splitlines()
    for tool, path in list(TOOLS.items()):
        if not os.path.isfile(os.path.join(build, path)):
            if tool in OPTIONAL_TOOLS:
                print(f"{tool} is not built in {build}: its quotes are not checked")
                del TOOLS[tool]
                CASES[:] = [case for case in CASES if case.argv[0] != tool]
                continue
            print(f"{tool} is not built in {build}", file=sys.stderr)
            return 1

    with tempfile.TemporaryDirectory(prefix="velmora-guide-quotes.") as scratch:
        make_fixtures(build, scratch)
        for case in CASES:
            problems = check_case(case, build, scratch, guide, guide_lines)
            if case.name in AWAITING:
                if problems:
                    awaits(case.name, problems[0])
                    continue
            for problem in problems:
                fail(problem)
        check_example(build, scratch, guide_lines)
        check_helps(build, scratch, guide, guide_lines)
        check_collect_exchange(build, scratch, guide)

    for name in sorted(AWAITING - awaiting_failed):
        fail(f"{name} passes now: take it out of AWAITING")
    for line in awaited:
        print("AWAITED:", line.splitlines()[0])
    checked = len(CASES)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print(f"guide quotes: {checked} cases ok ({len(awaited)} awaited)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
