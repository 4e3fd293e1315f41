#!/usr/bin/env python3
"""End-to-end test of tarvex-cli over real HTTP on 127.0.0.1.

--service fake   a small service of this script's own, which records every
                 request, so the requests on the wire are compared exactly;
--service tarvexd PATH   the real service, started on a free port.
"""
import argparse
import http.server
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import zlib

TOKEN = "t_0123456789abc"


def tiny_png():
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"\x00\xff\x00\x00\xff"  # one RGBA pixel
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class FakeService(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), FakeHandler)
        self.lock = threading.Lock()
        self.requests = []  # (method, path with query, body)
        self.scores = {}    # table -> [(user, score)]


class FakeHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with self.server.lock:
            self.server.requests.append(("GET", self.path, ""))
        if self.path == "/avatars/defaultAvatar.png":
            self.answer(200, tiny_png(), "image/png")
        else:
            self.answer(404, b"")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        endpoint = self.path.split("?")[0].rsplit("/", 1)[-1]
        s = self.server
        with s.lock:
            s.requests.append(("POST", self.path, body))
            if form.get("token") != TOKEN:
                reply = "-1"
            elif endpoint == "api_check_version.php":
                reply = "3.5.1"
            elif endpoint == "api_get_scoreboard_amount.php":
                reply = "".join(f"{t}_" for t in sorted(s.scores)) or "0"
            elif endpoint == "api_get_scoreboard.php":
                rows = sorted(s.scores.get(form["table"], []), key=lambda r: -r[1])
                reply = "".join(f"{u}_{v}_2024-01-01 00:00:00|" for u, v in rows) or "0"
            elif endpoint == "api_submit_highscore.php":
                s.scores.setdefault(form["table"], []).append((form["user"], int(form["score"])))
                reply = "1"
            elif endpoint in ("api_get_achievements.php", "api_get_ini.php", "api_chat_get.php"):
                reply = "0"
            elif endpoint == "api_get_stats.php":
                reply = "playCount:0|"
            else:
                reply = "1"
        self.answer(200, reply.encode())


def run_cli(cli, args, steps, data_dir):
    """steps: (command, expected result or None); returns the output lines."""
    script = "".join(cmd + "\n" for cmd, _ in steps) + "quit\n"
    proc = subprocess.run([cli, "--data-dir", data_dir, "--seed", "5"] + args, input=script, text=True,
                          capture_output=True, timeout=120)
    if proc.returncode != 0:
        sys.exit(f"tarvex-cli failed ({proc.returncode}): {proc.stderr}")
    lines = proc.stdout.splitlines()
    results = [l[2:] for l in lines if l.startswith("= ")]
    errors = [l for l in lines if l.startswith("error:")]
    if errors:
        sys.exit("tarvex-cli: " + "; ".join(errors))
    wanted = [exp for cmd, exp in steps if not cmd.startswith(("frames", "settle"))]
    if len(results) != len(wanted):
        sys.exit(f"expected {len(wanted)} results, got {len(results)}:\n" + proc.stdout)
    calls = [cmd for cmd, _ in steps if not cmd.startswith(("frames", "settle"))]
    bad = [f"  {c}: got {g}, want {w}" for c, g, w in zip(calls, results, wanted) if w is not None and g != w]
    if bad:
        sys.exit("wrong results:\n" + "\n".join(bad) + "\n" + proc.stdout)
    return lines


def start_and_submit(users):
    steps = [
        (f'Tarvex_Init "{TOKEN}" Tarvex_Object', "1"),
        ("Tarvex_Status", "-1"),
        ("settle", None),
        ("Tarvex_Status", "0"),
        ("Tarvex_Updates", "0"),
        ("Tarvex_Error_System", "0"),
    ]
    for user, score in users:
        steps += [(f'Tarvex_HS_Submit 1 "{user}" {score} 2', "none"), ("settle", None)]
    return steps


def ranking_steps(ranking):
    steps = [("Tarvex_HS_Count 1", str(len(ranking)))]
    for rank, (user, score) in enumerate(ranking, 1):
        steps += [(f"Tarvex_HS_User 1 {rank}", f'"{user}"'), (f"Tarvex_HS_Score 1 {rank}", str(score)),
                  (f'Tarvex_HS_Rank 1 "{user.upper()}"', str(rank))]
    n = len(ranking) + 1
    steps += [(f"Tarvex_HS_User 1 {n}", '"N/A"'), (f"Tarvex_HS_Score 1 {n}", "0"),
              ("Tarvex_Error_System", "0")]
    return steps


USERS = [("ann", 300), ("bob", 500), ("cy", 100)]
RANKING = [("bob", 500), ("ann", 300), ("cy", 100)]


def check_fake(cli, data_dir):
    server = FakeService()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_port}"
    lines = run_cli(cli, ["--service-url", base + "/tarvex/", "--avatar-url", base + "/avatars/"],
                    start_and_submit(USERS) + ranking_steps(RANKING), data_dir)
    server.shutdown()
    if "debug: TarvexAPI: Fully initialized!" not in lines:
        sys.exit("no ready transition in the debug lines")

    gets = [r for r in server.requests if r[0] == "GET"]
    posts = [(p, b) for m, p, b in server.requests if m == "POST"]
    if gets != [("GET", "/avatars/defaultAvatar.png", "")]:
        sys.exit(f"image loads: {gets}")
    tok = "token=" + TOKEN
    want = [
        ("/tarvex/api_check_version.php", tok + "&version=3.5.1"),
        ("/tarvex/api_get_scoreboard_amount.php", tok),
        ("/tarvex/api_get_achievements.php", tok),
        ("/tarvex/api_get_ini.php", tok),
        ("/tarvex/api_get_stats.php", tok),
        ("/tarvex/api_chat_get.php", tok + "&limiter=&room=1"),
    ]
    for user, score in USERS:
        want += [
            ("/tarvex/api_submit_highscore.php",
             f"{tok}&table=1&user={user}&score={score}&type=2&checksum=guest"),
            ("/tarvex/api_get_scoreboard_amount.php", tok),
            ("/tarvex/api_get_scoreboard.php?table=1&randomInt=*", tok + "&table=1"),
        ]
    want.append(("/tarvex/api_account_logout.php", tok + "&user="))
    problems = []
    if len(posts) != len(want):
        problems.append(f"{len(posts)} posts, want {len(want)}")
    for i, ((gp, gb), (wp, wb)) in enumerate(zip(posts, want)):
        if wp.endswith("*"):
            m = re.fullmatch(re.escape(wp[:-1]) + r"(\d+)", gp)
            ok_path = m is not None and 0 <= int(m.group(1)) <= 99999
        else:
            ok_path = gp == wp
        if not ok_path or gb != wb:
            problems.append(f"post {i}: {gp} {gb}\n   want {wp} {wb}")
    if problems:
        sys.exit("requests on the wire:\n" + "\n".join(problems))


def check_tarvexd(cli, tarvexd, data_dir):
    db = os.path.join(data_dir, "tarvexd.db")
    proc = subprocess.Popen([tarvexd, "--db", db, "serve", "--listen", "127.0.0.1:0",
                             "--create-game", f"hookpop:{TOKEN}"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            sys.exit(f"tarvexd did not start: {line!r} {proc.stderr.read() if proc.poll() is not None else ''}")
        base = f"http://127.0.0.1:{m.group(1)}"
        run_cli(cli, ["--service-url", base + "/tarvex/", "--avatar-url", base + "/avatars/"],
                start_and_submit(USERS) + ranking_steps(RANKING), data_dir)
        # A second run starts against the stored tables and reads them at start-up.
        run_cli(cli, ["--service-url", base + "/tarvex/", "--avatar-url", base + "/avatars/"],
                start_and_submit([]) + ranking_steps(RANKING), data_dir)
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def start_tarvexd(tarvexd, data_dir, prepare=()):
    """tarvexd on a free port with a temporary database; admin commands first."""
    db = os.path.join(data_dir, "tarvexd.db")
    subprocess.run([tarvexd, "--db", db, "game", "create", "hookpop", "--token", TOKEN], check=True,
                   capture_output=True, timeout=60)
    for args in prepare:
        subprocess.run([tarvexd, "--db", db] + list(args), check=True, capture_output=True, timeout=60)
    proc = subprocess.Popen([tarvexd, "--db", db, "serve", "--listen", "127.0.0.1:0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    if not m:
        proc.kill()
        sys.exit(f"tarvexd did not start: {line!r}")
    return proc, f"http://127.0.0.1:{m.group(1)}"


def raw_post(base, endpoint, fields):
    import urllib.request
    data = urllib.parse.urlencode(fields).encode()
    try:
        with urllib.request.urlopen(base + "/tarvex/" + endpoint, data=data, timeout=10) as r:
            return r.read().decode()
    except urllib.error.HTTPError as e:
        return e.read().decode()


def upload_wait():
    # The upload steps run on the agent's one-second timers; each chunk's
    # reply brings the next step a frame later.
    return [("frames 70", None), ("settle", None), ("frames 10", None), ("settle", None)]


def check_features(cli, tarvexd, data_dir):
    """Every feature of the client against the real service: two users, two clients."""
    png = os.path.join(data_dir, "alice.png")
    with open(png, "wb") as f:
        f.write(tiny_png())
    proc, base = start_tarvexd(tarvexd, data_dir, [
        ("achievement", "add", TOKEN, "1", "First Pop"),
        ("achievement", "add", TOKEN, "2", "Top_Gun"),
        ("stats", "set", TOKEN, "4", "10"),
    ])
    urls = ["--service-url", base + "/tarvex/", "--avatar-url", base + "/avatars/"]
    try:
        a_dir = os.path.join(data_dir, "a")
        b_dir = os.path.join(data_dir, "b")
        os.makedirs(a_dir)
        os.makedirs(b_dir)
        first = [
            (f'Tarvex_Init "{TOKEN}" Tarvex_Object', "1"),
            ("settle", None),
            ("Tarvex_Status", "0"),
            ("Tarvex_Ach_Count", "2"),
            ("Tarvex_Ach_Title 2", '"Top_Gun"'),
            ("Tarvex_Stats_Get 4", "10"),
            ('Tarvex_Account_SignUp "Alice" "pw 1&2" "Alice" "Smith" "a@x.org" "http://a.org/"', "none"),
            ("settle", None),
            ("Tarvex_Status", "7"),
            ('Tarvex_Account_SignUp "alice" "other" "" "" "" ""', "none"),
            ("settle", None),
            ("Tarvex_Status", "6"),
            ('Tarvex_Account_Login "ALICE" "wrong"', "none"),
            ("settle", None),
            ("Tarvex_Status", "2"),
            ('Tarvex_Account_Login "ALICE" "pw 1&2"', "none"),
            ("settle", None),
            ("Tarvex_Status", "1"),
            ("Tarvex_Account_Username", '"alice"'),
            ("Tarvex_Profile_Get_Firstname", '"Alice"'),
            ("Tarvex_Profile_Get_Email", '"a@x.org"'),
            # A score as the registered user, under the name the service knows.
            ('Tarvex_HS_Submit 1 "whoever" 1000000000000000 2', "none"),
            ("settle", None),
            ("Tarvex_HS_User 1 1", '"Alice"'),
            ("Tarvex_HS_Score 1 1", "1000000000000000"),
            ("Tarvex_Ach_Has 1", "0"),
            ("Tarvex_Ach_Submit 1", "none"),
            ("Tarvex_Ach_Has 1", "1"),
            ('Tarvex_INI_Write_String "Motd" "Text" "hello & welcome"', "none"),
            ('Tarvex_INI_Write_Real "motd" "level" 3', "none"),
        ] + upload_wait() + [
            ("Tarvex_INI_Uploading", "0"),
            ("Tarvex_Profile_Set_Birthday_Month 2", "1"),
            ('Tarvex_Profile_Set_Website "http://alice.example/"', "1"),
            ('Tarvex_Profile_Write_String "Rank" "captain"', "none"),
        ] + upload_wait() + [
            ("Tarvex_Profile_Uploading", "0"),
            ('Tarvex_Chat_Submit 3 "hi from alice"', "0"),
            ('Tarvex_Chat_Submit 4 "room four"', "0"),
            ("settle", None), ("frames 70", None), ("settle", None),
            ("Tarvex_Chat_Line 4 1", '"Alice: room four"'),
            ("Tarvex_Chat_Update 3", "none"),
            ("settle", None),
            ("Tarvex_Chat_Line 3 1", '"Alice: hi from alice"'),
            # Handle 1 is the default picture (0 is "no picture").
            ('Tarvex_Avatar "Alice"', "1"),
            ("settle", None),
            ('Tarvex_Avatar "alice"', "1"),
            # Log out and in again: the profile and the earned achievement come back from the service.
            ("Tarvex_Account_Logout", "none"),
            ("settle", None),
            ("Tarvex_Account_LoggedIn", "0"),
            ('Tarvex_Account_Login "alice" "pw 1&2"', "none"),
            ("settle", None),
            ("Tarvex_Ach_Has 1", "1"),
            ("Tarvex_Ach_Has 2", "0"),
            ("Tarvex_Profile_Get_Birthday_Month", '"February"'),
            ("Tarvex_Profile_Get_Website", '"http://alice.example/"'),
            ('Tarvex_Profile_Read_String "rank" ""', '"captain"'),
            ("Tarvex_Profile_Get_JoinDate", None),
            ("Tarvex_Error_System", None),
        ]
        lines = run_cli(cli, urls, first, a_dir)
        checksum_lines = [l for l in lines if "checksum" in l.lower() and "debug" in l]
        if checksum_lines:
            sys.exit("a checksum reached the debug channel: " + checksum_lines[0])

        # Alice's picture, then a second client: it sees what the first wrote.
        subprocess.run([tarvexd, "--db", os.path.join(data_dir, "tarvexd.db"), "avatar", "set", "alice", png],
                       check=True, capture_output=True, timeout=60)
        second = [
            (f'Tarvex_Init "{TOKEN}" Tarvex_Object', "1"),
            ("settle", None),
            ("Tarvex_Status", "0"),
            ('Tarvex_INI_Read_String "motd" "text" ""', '"hello & welcome"'),
            ('Tarvex_INI_Read_Real "MOTD" "LEVEL" 0', "3"),
            ('Tarvex_INI_Section_Exists "motd"', "1"),
            ("Tarvex_HS_User 1 1", '"Alice"'),
            ("Tarvex_Chat_Update 3", "none"),
            ("settle", None),
            ("Tarvex_Chat_Line 3 1", '"Alice: hi from alice"'),
            ("Tarvex_Chat_Line 4 1", '""'),
            ("Tarvex_Chat_Update 4", "none"),
            ("settle", None),
            ("Tarvex_Chat_Line 4 1", '"Alice: room four"'),
            ('Tarvex_Avatar "alice"', "1"),
            ("settle", None), ("frames 5", None),
            ('Tarvex_Avatar "alice"', "2"),
            ('Tarvex_Account_SignUp "bob" "pw" "" "" "" ""', "none"),
            ("settle", None),
            ('Tarvex_Account_Login "bob" "pw"', "none"),
            ("settle", None),
            # Bob's profile is his own: nothing of Alice's.
            ("Tarvex_Profile_Get_Website", '"N/A"'),
            ('Tarvex_Profile_Read_String "rank" "none"', '"none"'),
            ("Tarvex_Ach_Has 1", "0"),
            ("Tarvex_Account_Logout", "none"),
            ("settle", None),
        ]
        run_cli(cli, urls, second, b_dir)

        # Acting for Alice without her checksum is refused.
        refused = {
            "api_get_profile.php": {"token": TOKEN, "user": "alice"},
            "api_chat_submit.php": {"token": TOKEN, "user": "alice", "text": "forged", "room": "3",
                                    "checksum": "guess"},
            "api_submit_ach.php": {"token": TOKEN, "user": "alice", "id": "2", "checksum": "guest"},
            "api_upload_profile.php": {"token": TOKEN, "user": "alice", "str": "[profile]^^website=x^^"},
            "api_account_logout.php": {"token": TOKEN, "user": "alice"},
        }
        for endpoint, fields in refused.items():
            got = raw_post(base, endpoint, fields)
            if got != "0":
                sys.exit(f"{endpoint} acted for alice without her checksum: {got!r}")
        chat = raw_post(base, "api_chat_get.php", {"token": TOKEN, "limiter": "", "room": "3"})
        if "forged" in chat:
            sys.exit("a forged chat line was stored")
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--service", choices=["fake", "tarvexd", "features"], default="fake")
    ap.add_argument("--tarvexd")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        if a.service == "fake":
            check_fake(a.cli, d)
        elif a.service == "features":
            check_features(a.cli, a.tarvexd, d)
        else:
            check_tarvexd(a.cli, a.tarvexd, d)
    print("ok")


if __name__ == "__main__":
    main()
