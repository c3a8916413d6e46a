#!/usr/bin/python3
"""The web view in a real browser: Debian's chromium, headless, driven by
selenium through chromedriver, against the real velmora-web on a demo
database, on 127.0.0.1 and a port it picks.

    browser_test.py --bin BUILD_DIR --shots DIR

A user signs in through the form, goes from 概览 to 异常 to a device and sees
its chart; the session cookie is out of reach of the page's scripts; a line
whose name is markup shows as text; every page fits a window 390 px wide
without scrolling sideways, and 异常 prints on A4; the database file is the
same after the browsing as before. A screenshot of each page is saved in DIR for the user guide.

Exits 77 (skipped) when chromium, chromedriver or selenium is missing, but
not under CI (the CI variable set), where that is a failure.
"""

import argparse
import base64
import hashlib
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
from datetime import datetime, timedelta

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
USER = "lead"
PASSWORD = "correct horse battery staple"
# A line, a tower and a device whose names are markup: the pages must show
# them as text. The device is read twice in the period with a rise far past
# the jump threshold, so it is a finding too.
MARKUP_LINE = '<b id="injected">标记线</b><script>window.injected = 1</script>'
MARKUP_TOWER = '<i id="tower-markup">1#</i>'
MARKUP_DEVICE = "209901010001"


def missing_tools():
    missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    return missing


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def add_markup_line(db):
    now = datetime.now()
    c = sqlite3.connect(db)
    with c:
        c.execute("INSERT INTO tab_line_info (line_id, line_name) VALUES ('X99', ?)", (MARKUP_LINE,))
        c.execute("INSERT INTO tab_id_name (produ_id, line_id, tow_name, ABC) VALUES (?, 'X99', ?, 'A')",
                  (MARKUP_DEVICE, MARKUP_TOWER))
        for days, count in ((20, 3), (5, 40)):
            stamp = (now - timedelta(days=days)).strftime("%Y-%m-%d %H:%M:%S")
            c.execute("INSERT INTO tab_charge (produ_id, charge_time, bett_con, take_date) VALUES (?, ?, '正常', ?)",
                      (MARKUP_DEVICE, count, stamp))
    c.close()


class Fixture:
    """The demo database with the markup line, a users file, the server."""

    def __init__(self, bindir, work, markup=True):
        self.work = work
        self.web = os.path.join(bindir, "tools", "web", "velmora-web")
        dbtool = os.path.join(bindir, "tools", "dbtool", "velmora-dbtool")
        self.db = os.path.join(work, "demo.db")
        subprocess.run([dbtool, "demo", self.db, "--readings", "20000", "--devices", "600", "--seed", "7",
                        "--journal", "delete"], check=True, stdout=subprocess.DEVNULL)
        if markup:
            add_markup_line(self.db)
        self.users = os.path.join(work, "web-users")
        subprocess.run([self.web, "user", "add", USER, "--users", self.users], input=(PASSWORD + "\n").encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.checksum = sha256(self.db)
        self.log = open(os.path.join(work, "server.log"), "w+")
        # Port 0: the server takes a free one and names it when it listens.
        self.server = subprocess.Popen(
            [self.web, "--database", self.db, "--users", self.users, "--listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=self.log, cwd=work, text=True)
        line = self.server.stdout.readline()
        match = re.match(r"listening on (http://127\.0\.0\.1:(\d+))", line)
        if not match:
            self.stop()
            raise RuntimeError("velmora-web did not start: %r\n%s" % (line, self.server_log()))
        self.base = match.group(1)

    def server_log(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server.stdout.close()
        self.log.close()


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update", "--no-first-run",
                "--user-data-dir=" + profile, "--window-size=1280,900", "--lang=zh-CN"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(60)
    return driver


class Session(unittest.TestCase):
    """A server on its own demo database and a browser signed in to it."""

    bindir = None
    shots = None
    markup = True

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="velmora-browser.")
        cls.fixture = None
        cls.driver = None
        try:
            cls.fixture = Fixture(cls.bindir, cls.work, cls.markup)
            cls.driver = start_browser(os.path.join(cls.work, "profile"))
            cls.sign_in()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.fixture:
            Session.server_logs.append(cls.fixture.server_log())
            cls.fixture.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    server_logs = []

    @classmethod
    def sign_in(cls):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions as ec
        from selenium.webdriver.support.ui import WebDriverWait

        d = cls.driver
        d.get(cls.fixture.base + "/")
        WebDriverWait(d, 20).until(ec.presence_of_element_located((By.NAME, "password")))
        d.find_element(By.NAME, "name").send_keys(USER)
        d.find_element(By.NAME, "password").send_keys(PASSWORD)
        d.find_element(By.NAME, "password").submit()
        WebDriverWait(d, 60).until(lambda d: "/login" not in d.current_url)

    def url(self, path, **query):
        q = ("?" + urllib.parse.urlencode(query)) if query else ""
        return self.fixture.base + path + q

    def open(self, url):
        """Opens a page and waits until it is loaded (a period's findings may
        take a moment the first time)."""
        from selenium.webdriver.support.ui import WebDriverWait

        self.driver.get(url)
        WebDriverWait(self.driver, 60).until(lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertNotIn("/login", self.driver.current_url, "signed out on " + url)

    def links(self, fragment):
        from selenium.webdriver.common.by import By

        return [a for a in self.driver.find_elements(By.TAG_NAME, "a")
                if fragment in (a.get_attribute("href") or "")]

    def first_target(self, fragment):
        """The name after FRAGMENT in the first link of the page holding it."""
        links = self.links(fragment)
        self.assertTrue(links, "no link to " + fragment)
        return urllib.parse.unquote(links[0].get_attribute("href").split(fragment, 1)[1].split("?")[0])

    def set_width(self, width, height=844, phone=False):
        """A window of that size; a phone's lays the page out at the width its
        viewport meta tag asks for and lets its scroll bars float."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone})

    def reset_width(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def assertPagesFit(self, pages):
        """Each page of {name: url} opened in a phone's window fits it."""
        self.set_width(390, phone=True)
        try:
            for name, url in pages.items():
                with self.subTest(page=name):
                    self.open(url)
                    self.assertFits(name)
        finally:
            self.reset_width()

    def assertFits(self, name):
        # Laid out 390 px wide, and nothing wider than that: a phone shows a
        # wider page zoomed out (its window then wider than 390 px), and a
        # page without a viewport meta tag as if 980 px wide.
        inner, scroll, client = self.driver.execute_script(
            "const e = document.documentElement; return [window.innerWidth, e.scrollWidth, e.clientWidth]")
        if inner != 390 or scroll > client:
            wide = self.driver.execute_script(
                "return [...document.querySelectorAll('body *')]"
                ".filter(e => e.getBoundingClientRect().right > 390)"
                ".slice(-3).map(e => e.tagName + '.' + e.className + ' ' + Math.round(e.getBoundingClientRect().right))")
            self.fail("%s is laid out %d px wide in a 390 px window: %s" % (name, max(inner, scroll), ", ".join(wide)))


class CleanDemo(Session):
    """The demo database as made: every page fits a phone, 异常 fits A4; the
    pictures of the pages for the user guide."""

    markup = False

    def test_every_page_fits_a_phone(self):
        self.open(self.url("/overview"))
        line = self.first_target("/lines/")
        self.open(self.url("/findings"))
        device = self.first_target("/devices/")
        pages = {
            "overview": self.url("/overview"),
            "findings": self.url("/findings"),
            "line": self.url("/lines/" + urllib.parse.quote(line, safe="")),
            "device": self.url("/devices/" + device),
            "search": self.url("/search", q=device[-4:]),
        }
        self.assertPagesFit(pages)

    def test_findings_print_on_a4(self):
        """异常 as printed on A4 upright with 10 mm margins: 190 mm of paper
        width, 718 px at 96 px to the inch, holds every column."""
        self.open(self.url("/findings"))
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        self.set_width(718, 1000)
        try:
            scroll, client = self.driver.execute_script(
                "const e = document.documentElement; return [e.scrollWidth, e.clientWidth]")
            self.assertLessEqual(scroll, client, "异常 prints %d px wide where A4 holds %d" % (scroll, client))
            if self.shots:
                pdf = self.driver.execute_cdp_cmd("Page.printToPDF", {"paperWidth": 8.27, "paperHeight": 11.69,
                                                                      "marginLeft": 0.39, "marginRight": 0.39})
                with open(os.path.join(self.shots, "web-findings-a4.pdf"), "wb") as f:
                    f.write(base64.b64decode(pdf["data"]))
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
            self.reset_width()

    def shot(self, name, width=1280):
        phone = width < 600
        self.set_width(width, 900, phone)
        height = min(int(self.driver.execute_script("return document.documentElement.scrollHeight")), 2400)
        self.set_width(width, max(height, 300), phone)
        self.driver.save_screenshot(os.path.join(self.shots, "web-%s.png" % name))
        self.reset_width()

    def test_pictures(self):
        """The pages at a desk's width (and two at a phone's), whole, as PNG."""
        if not self.shots:
            self.skipTest("no --shots folder")
        self.open(self.url("/overview"))
        self.shot("overview")
        self.shot("phone-overview", 390)
        line = self.first_target("/lines/")
        self.open(self.url("/findings"))
        self.shot("findings")
        device = self.first_target("/devices/")
        self.open(self.url("/lines/" + urllib.parse.quote(line, safe="")))
        self.shot("line")
        self.open(self.url("/devices/" + device))
        self.shot("device")
        self.shot("phone-device", 390)
        self.open(self.url("/search", q=device[-4:]))
        self.shot("search")
        self.driver.delete_all_cookies()
        self.driver.get(self.url("/login"))
        self.shot("login", 800)


class BrowserTest(Session):
    """The checks, on the demo database with a line named with markup."""

    # -- the cases ----------------------------------------------------------

    def test_1_overview_to_finding_to_device_chart(self):
        from selenium.webdriver.common.by import By

        self.open(self.url("/overview"))
        self.assertIn("概览", self.driver.page_source)
        to_findings = self.links("/findings")
        self.assertTrue(to_findings, "no link from 概览 to 异常")
        to_findings[0].click()
        self.open(self.driver.current_url)
        self.assertIn("/findings", self.driver.current_url)
        to_device = self.links("/devices/")
        self.assertTrue(to_device, "no finding links to its device")
        href = to_device[0].get_attribute("href")
        to_device[0].click()
        self.open(self.driver.current_url)
        self.assertEqual(self.driver.current_url.split("?")[0], href.split("?")[0])
        charts = self.driver.find_elements(By.TAG_NAME, "svg")
        self.assertTrue(charts, "the device page shows no chart")
        chart = charts[0]
        self.assertTrue(chart.is_displayed())
        self.assertGreater(chart.size["width"], 100)
        self.assertGreater(chart.size["height"], 50)
        # Hover text of the chart's points: SVG <title>, no script.
        self.assertTrue(chart.find_elements(By.CSS_SELECTOR, "title"), "the chart carries no hover text")

    def test_2_cookie_out_of_reach_of_scripts(self):
        self.open(self.url("/overview"))
        self.assertEqual(self.driver.execute_script("return document.cookie"), "")
        cookies = self.driver.get_cookies()
        self.assertTrue(cookies, "no session cookie")
        for c in cookies:
            self.assertTrue(c.get("httpOnly"), c)
            self.assertEqual(c.get("sameSite"), "Strict", c)

    def test_3_markup_shows_as_text(self):
        from selenium.webdriver.common.by import By

        line_path = "/lines/" + urllib.parse.quote(MARKUP_LINE, safe="")
        for url in (self.url("/overview"), self.url("/findings"), self.url(line_path),
                    self.url("/devices/" + MARKUP_DEVICE)):
            with self.subTest(url=url):
                self.open(url)
                body = self.driver.find_element(By.TAG_NAME, "body").text
                self.assertIn(MARKUP_LINE, body)
                self.assertFalse(self.driver.find_elements(By.ID, "injected"), "the line's markup became an element")
                self.assertFalse(self.driver.find_elements(By.ID, "tower-markup"),
                                 "the tower's markup became an element")
                self.assertIsNone(self.driver.execute_script("return window.injected"), "the line's script ran")
        self.open(self.url(line_path))
        self.assertIn(MARKUP_TOWER, self.driver.find_element(By.TAG_NAME, "body").text)

    def test_3b_a_long_name_fits_a_phone(self):
        # The markup line's name is one long word: in the line chooser, the
        # tables and the headings it must wrap or shrink, not widen the page.
        line_path = "/lines/" + urllib.parse.quote(MARKUP_LINE, safe="")
        pages = {"overview": self.url("/overview"), "findings": self.url("/findings"), "line": self.url(line_path),
                 "device": self.url("/devices/" + MARKUP_DEVICE)}
        self.assertPagesFit(pages)

    def test_4_sign_out_ends_the_session(self):
        from selenium.webdriver.common.by import By

        self.open(self.url("/overview"))
        forms = [f for f in self.driver.find_elements(By.TAG_NAME, "form")
                 if "/logout" in (f.get_attribute("action") or "")]
        if forms:
            forms[0].submit()
        else:
            self.links("/logout")[0].click()
        self.driver.get(self.url("/overview"))
        self.assertIn("/login", self.driver.current_url)
        self.set_width(390, phone=True)
        try:
            self.assertFits("the login page")
        finally:
            self.reset_width()
        self.sign_in()

    def test_5_database_unchanged_and_nothing_secret_logged(self):
        self.open(self.url("/overview"))
        self.assertEqual(sha256(self.fixture.db), self.fixture.checksum, "the browsing changed the database")
        log = self.fixture.server_log()
        self.assertNotIn(PASSWORD, log)
        # A server built with the sanitizers reports on standard error.
        self.assertNotIn("runtime error:", log)
        self.assertNotIn("Sanitizer", log)
        for c in self.driver.get_cookies():
            self.assertNotIn(c["value"], log, "a session token reached the log")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build folder")
    parser.add_argument("--shots", help="the folder for the screenshots")
    args, rest = parser.parse_known_args()
    missing = missing_tools()
    if missing:
        print("missing: " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        if os.environ.get("CI"):
            return 1
        print("SKIP")
        return 77
    Session.bindir = os.path.abspath(args.bin)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
        Session.shots = os.path.abspath(args.shots)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    if not result.wasSuccessful():
        for log in Session.server_logs:
            print("--- server log ---")
            print(log)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
