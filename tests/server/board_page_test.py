#!/usr/bin/env python3
"""The boards' web page in a real browser: headless Chromium loads the pages
from a tarvexd of the test's own and the test reads what they show.

    board_page_test.py TARVEXD [SCREENSHOT_DIR]

Chromium is found on PATH (chromium, chromium-browser) or in $CHROMIUM.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

TOKEN = "t_0123456789abc"


def chromium():
    for name in (os.environ.get("CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    sys.exit("board_page_test: no chromium on PATH (Debian: chromium), and $CHROMIUM is not set")


def browse(url, work, *extra):
    """The page's DOM once its script had time to run, or a screenshot.
    The browser gets a home of its own in the work folder: its profile,
    crash reports and dconf cache never land in the developer's home."""
    profile = tempfile.mkdtemp(dir=work)
    home = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local/share"))
    args = [chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--user-data-dir=" + profile,
            # Virtual time runs the page's timers: the 5 s refresh fires twice.
            "--virtual-time-budget=12000"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium will not start as root without it
    out = subprocess.run(args + list(extra) + [url], capture_output=True, text=True, timeout=120, env=env)
    if out.returncode != 0:
        sys.exit("board_page_test: chromium failed: " + out.stderr[-2000:])
    return out.stdout


def post(port, endpoint, **fields):
    body = urllib.parse.urlencode(dict(token=TOKEN, **fields)).encode()
    with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (port, endpoint), body, timeout=10) as r:
        return r.read().decode()


def check(cond, what):
    if not cond:
        sys.exit("board_page_test: " + what)


def home_entries():
    """What the browser might leave in the caller's home."""
    home = os.path.expanduser("~")
    os.makedirs(home, exist_ok=True)
    found = set()
    for sub in ("", ".config", ".cache", ".local/share", ".pki"):
        d = os.path.join(home, sub)
        if os.path.isdir(d):
            found.update(os.path.join(sub, e) for e in os.listdir(d))
    return found


def main():
    tarvexd = sys.argv[1]
    home_before = home_entries()
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="tarvexd-web-")
    db = os.path.join(work, "t.db")
    proc = None
    try:
        run = lambda *a: subprocess.run([tarvexd, "--db", db] + list(a), check=True, capture_output=True)
        run("game", "create", "hookpop", "--token", TOKEN)
        run("game", "create", "Tom & <Jerry>", "--token", "t_00000000000aa")
        run("table", "create", TOKEN, "2", "--order", "asc")
        proc = subprocess.Popen([tarvexd, "--db", db, "serve", "--listen", "127.0.0.1:0"],
                                stdout=subprocess.PIPE, text=True)
        m = re.match(r"listening on 127\.0\.0\.1:(\d+)", proc.stdout.readline())
        check(m, "tarvexd did not start")
        port = int(m.group(1))
        base = "http://127.0.0.1:%d" % port
        for user, score in [("Ann", 9120), ("Bob", 8800), ("Cyd", 12050), ("Dee", 700)]:
            check(post(port, "api_submit_highscore.php", table="1", user=user, score=score, type="2",
                       checksum="guest") == "1", "a submission was refused")
        for user, score in [("Ann", 61.5), ("Bob", 48.25)]:
            post(port, "api_submit_highscore.php", table="2", user=user, score=score, type="2", checksum="guest")

        # The list: every game's tables, names escaped, no token anywhere.
        home = browse(base + "/", work, "--dump-dom")
        check('href="/board/hookpop/1"' in home and 'href="/board/hookpop/2"' in home, "tables not linked: " + home)
        check("Tom &amp; &lt;Jerry&gt;" in home and "<jerry>" not in home.lower(), "game name not escaped")
        check("No tables yet." in home, "a game without tables not shown as such")
        check(TOKEN not in home, "a token on the page")

        # One board: ranks, names and scores in the table's order, drawn by
        # the page's own refresh (twice within the virtual time).
        page = browse(base + "/board/hookpop/1", work, "--dump-dom")
        rows = re.findall(r'<td class="rank">(\d+)</td><td class="name">([^<]*)</td><td class="score">([^<]*)</td>',
                          page)
        check(rows == [("1", "Cyd", "12050"), ("2", "Ann", "9120"), ("3", "Bob", "8800"), ("4", "Dee", "700")],
              "board rows: %r" % rows)
        m = re.search(r'data-draws="(\d+)"', page)
        check(m and int(m.group(1)) >= 2, "the page did not refresh itself: " + page[-800:])
        check("Live: updated" in page, "no refresh note")
        check(TOKEN not in page, "a token on the page")
        asc = browse(base + "/board/hookpop/2", work, "--dump-dom")
        check(re.findall(r'<td class="name">([^<]*)</td>', asc) == ["Bob", "Ann"], "ascending table out of order")
        check("Lowest first." in urllib.request.urlopen(base + "/board/hookpop/2").read().decode(),
              "order not said")

        # What the refresh reads follows new submissions; unknown boards are 404.
        post(port, "api_submit_highscore.php", table="1", user="Eve", score="99999", type="2", checksum="guest")
        live = urllib.request.urlopen(base + "/board/hookpop/1.json").read().decode()
        check(live.startswith('{"game":"hookpop","table":1,"rows":[{"rank":1,"name":"Eve","score":"99999"'), live)
        for missing in ("/board/hookpop/5", "/board/nobody/1", "/board/hookpop/x", "/board/%zz/1"):
            try:
                urllib.request.urlopen(base + missing)
                check(False, missing + " answered")
            except urllib.error.HTTPError as e:
                check(e.code == 404, missing + " answered %d" % e.code)

        if shots:
            os.makedirs(shots, exist_ok=True)
            for name, size in (("board-phone.png", "412,900"), ("board-desktop.png", "1280,800")):
                path = os.path.join(shots, name)
                browse(base + "/board/hookpop/1", work, "--window-size=" + size, "--screenshot=" + path)
                check(os.path.getsize(path) > 1000, "no screenshot " + path)
        left = sorted(home_entries() - home_before)
        check(not left, "the browser left %s in the home folder" % ", ".join(left))
        print("board_page_test: ok")
    finally:
        if proc:
            proc.terminate()
            proc.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
