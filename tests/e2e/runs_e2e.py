#!/usr/bin/env python3
"""Verified runs end to end: the real game plays endless runs against a real
tarvexd over HTTP.

- An honest run goes all the way (ticket, score, run) and shows as verified.
- Runs of other players are caught on their way (a small proxy in front of
  tarvexd keeps their api_submit_run.php posts), then sent forged: one input
  line changed, a score one coin higher, a ticket used twice, a ticket of
  another user, a run sent back faster than it could be played, a run of
  another rules version. Each is refused (or unverifiable) with its reason,
  and none is listed on the verified-only table.
- tarvexd killed while it verifies: every acknowledged score is still there
  after a restart, and no run stays pending.
- With --pg-state: two tarvexd on one PostgreSQL database; a ticket issued
  by one is redeemed at the other exactly once, even when both race to
  redeem it, and each run is verified by one server.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

TOKEN = "t_0123456789abc"
M64 = (1 << 64) - 1


def splitmix64(x):
    x = (x + 0x9E3779B97F4A7C15) & M64
    z = x
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return x, z ^ (z >> 31)


def seeded_state(seed):
    """The game's random line for a stream started from a ticket's seed."""
    x, words = seed, []
    for _ in range(4):
        x, w = splitmix64(x)
        words.append(w)
    return "%016x 0 " % seed + " ".join("%016x" % w for w in words)


def post(base, endpoint, fields, timeout=10):
    data = urllib.parse.urlencode(fields).encode()
    req = urllib.request.Request(base + endpoint, data=data)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.read().decode()
    except urllib.error.HTTPError as e:
        return e.read().decode()


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return r.read().decode()


class Server:
    def __init__(self, tarvexd, db, *extra):
        self.log = tempfile.NamedTemporaryFile(prefix="tarvexd-", suffix=".log", delete=False)
        self.proc = subprocess.Popen([tarvexd, "--db", db, "serve", "--listen", "127.0.0.1:0", *extra],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            raise SystemExit("tarvexd did not start: " + line + open(self.log.name).read())
        self.base = "http://127.0.0.1:%s/" % m.group(1)

    def stop(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)
        self.proc.wait(timeout=30)


class Catcher:
    """A proxy in front of tarvexd that passes everything on but the runs,
    which it keeps (answering "1"), so their tickets stay unspent."""

    def __init__(self, target):
        self.runs = []
        catcher = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                path = self.path.rsplit("/", 1)[-1].split("?")[0]
                if path == "api_submit_run.php":
                    catcher.runs.append(dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True)))
                    reply = b"1"
                else:
                    req = urllib.request.Request(target + self.path.lstrip("/"), data=body)
                    try:
                        with urllib.request.urlopen(req, timeout=10) as r:
                            reply = r.read()
                    except urllib.error.HTTPError as e:
                        reply = e.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def play(hookpop, base, name, work):
    """One endless run by the real game: the name at the prompt, the endless
    button, then standing still until the third death ends the run."""
    data = os.path.join(work, "game-" + name)
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    script = os.path.join(data, "input.txt")
    with open(script, "w") as f:
        # Late enough on the title for the client's start-up to be done on a
        # loaded machine (headless frames wait for the service's replies).
        f.write("1 text %s\n2400 pointer-move 610 224\n2400 pointer-down 610 224\n2402 pointer-up 610 224\n" % name)
    out = subprocess.run([hookpop, "--headless", "--data-dir", data, "--input", script, "--frames", "16000",
                          "--service-url", base, "--avatar-url", base + "avatars/"],
                         capture_output=True, text=True, timeout=120)
    return out.stderr


def play_with_ticket(hookpop, base, name, work):
    """Headless frames run far faster than real time: the ticket's reply may
    miss the 40 frames between the button and the run, which then plays on a
    local seed and sends no run. Such a try is played again."""
    for _ in range(5):
        log = play(hookpop, base, name, work)
        folder = os.path.join(work, "game-" + name, "replays")
        taken = [open(os.path.join(folder, f)).read() for f in os.listdir(folder)] if os.path.isdir(folder) else []
        if any("\nticket " in t for t in taken):
            return log
    raise SystemExit("%s never got its ticket in time:\n%s" % (name, log))


def runs(tarvexd, db):
    out = subprocess.run([tarvexd, "--db", db, "run", "list", TOKEN, "1", "--limit", "1000"],
                         capture_output=True, text=True, check=True).stdout
    rows = []
    for line in out.splitlines():
        cells = line.split("\t")
        rows.append({"id": int(cells[0]), "user": cells[1], "score": cells[2], "state": cells[3]})
    return rows


def wait_decided(tarvexd, db, count, seconds=150):
    end = time.time() + seconds
    while time.time() < end:
        got = runs(tarvexd, db)
        if len(got) >= count and not any(r["state"] == "pending" for r in got):
            return got
        time.sleep(0.2)
    raise SystemExit("runs still pending after %ds: %s" % (seconds, runs(tarvexd, db)))


def wire_board(base):
    text = post(base, "api_get_scoreboard.php?table=1&randomInt=5", {"token": TOKEN, "table": "1"})
    return [rec.split("_")[0] for rec in text.split("|")[:-1]] if text not in ("0", "-1") else []


def state_of(runs_list, user):
    return [r["state"] for r in runs_list if r["user"] == user]


def check(cond, what):
    if not cond:
        raise SystemExit("FAILED: " + what)
    print("ok:", what)


def sqlite_part(args, work):
    db = os.path.join(work, "runs.db")
    subprocess.run([args.tarvexd, "--db", db, "game", "create", "hookpop", "--token", TOKEN], check=True,
                   capture_output=True)
    subprocess.run([args.tarvexd, "--db", db, "table", "create", TOKEN, "1"], check=True, capture_output=True)
    subprocess.run([args.tarvexd, "--db", db, "table", "show", TOKEN, "1", "verified"], check=True,
                   capture_output=True)
    # Headless frames run far faster than real time: --run-pace 0 takes them.
    # One verifying thread, so that runs wait in its queue when it is killed.
    srv = Server(args.tarvexd, db, "--run-pace", "0", "--verify-lease", "2", "--verify-threads", "1")
    try:
        play_with_ticket(args.hookpop, srv.base, "Bob", work)
        got = wait_decided(args.tarvexd, db, 1)
        check(state_of(got, "Bob") == ["verified"], "an honest run through the game is verified")
        board = json.loads(get(srv.base + "board/hookpop/1.json"))["rows"]
        check([(r["name"], r["verified"]) for r in board] == [("Bob", "verified")], "the board's JSON says so")
        check("verified</span>" in get(srv.base + "board/hookpop/1"), "the web board marks the row")
        check(wire_board(srv.base) == ["Bob"], "the verified-only table lists it on the wire")

        catcher = Catcher(srv.base)
        for name in ["Cat", "Dan", "Eve", "Fay", "Gil", "Hal"]:
            play_with_ticket(args.hookpop, catcher.base, name, work)
        caught = {r["user"]: r for r in catcher.runs}
        check(sorted(caught) == ["Cat", "Dan", "Eve", "Fay", "Gil", "Hal"], "the other runs were caught unsent (%s)" % sorted(caught))

        def send(run, **changes):
            fields = dict(run)
            fields.update(changes)
            return post(srv.base, "api_submit_run.php", fields)

        def plain(user, score):
            return post(srv.base, "api_submit_highscore.php",
                        {"token": TOKEN, "table": "1", "user": user, "score": str(score), "type": "2",
                         "checksum": "guest"})

        cat = caught["Cat"]
        lines = cat["replay"].split("\n")
        for i, line in enumerate(lines):
            m = re.match(r"(\d+) key-down 37$", line)
            if m and int(m.group(1)) > 300:
                lines[i] = m.group(1) + " key-down 39"
                break
        else:  # a run that never walked left: one that walks left instead of standing
            lines.append("300 key-down 37")
        send(cat, replay="\n".join(lines))

        dan = caught["Dan"]
        higher = str(float(dan["score"]) + 1).rstrip("0").rstrip(".")
        plain("Dan", higher)
        send(dan, score=higher)

        eve = caught["Eve"]
        send(eve)
        forged = str(int(float(eve["score"])) + 5)
        plain("Eve", forged)
        check(send(eve, score=forged) == "0", "a ticket used twice is answered 0")

        fay, gil = caught["Fay"], caught["Gil"]
        send(gil, ticket=fay["ticket"])

        hal = caught["Hal"]
        send(hal, replay=re.sub(r"^rules \d+$", "rules 999", hal["replay"], flags=re.M))

        # The same database served at real-time pace: a run sent back at once is too fast.
        strict = Server(args.tarvexd, db, "--verify-lease", "2")
        try:
            ticket = post(strict.base, "api_start_run.php",
                          {"token": TOKEN, "table": "1", "user": "Ivy", "checksum": "guest"})
            check(re.fullmatch(r"\d+_\d+", ticket) is not None, "a ticket is id_seed")
            tid, seed = ticket.split("_")
            replay = re.sub(r"^random .*$", "random " + seeded_state(int(seed)), gil["replay"], flags=re.M)
            replay = re.sub(r"^ticket \d+$", "ticket " + tid, replay, flags=re.M)
            replay = re.sub(r"^player \w+$", "player Ivy", replay, flags=re.M)
            plain("Ivy", gil["score"])
            post(strict.base, "api_submit_run.php",
                 {"token": TOKEN, "table": "1", "user": "Ivy", "score": gil["score"], "checksum": "guest",
                  "ticket": tid, "replay": replay})
        finally:
            strict.stop()

        got = wait_decided(args.tarvexd, db, 8)
        listing = subprocess.run([args.tarvexd, "--db", db, "run", "list", TOKEN, "1"], capture_output=True,
                                 text=True).stdout
        reasons = {}
        for line in listing.splitlines():
            cells = line.split("\t")
            reasons.setdefault(cells[1], []).append(cells[3])
        expect = {
            "Cat": "refused: mismatch",
            "Dan": "refused: mismatch",
            "Gil": "refused: ticket of another user",
            "Hal": "unverifiable: rules 999",
            "Ivy": "refused: too fast",
        }
        for user, start in expect.items():
            check(any(r.startswith(start) for r in reasons.get(user, [])), "%s: %s" % (user, start))
        check(sorted(reasons["Eve"]) == ["refused: ticket reused", "verified"], "Eve: the second use is refused")
        listed = wire_board(srv.base)
        check(listed == ["Bob"], "the verified-only table lists no forged score (got %s)" % listed)

        # Killed while it verifies: runs with good tickets whose play is
        # long enough to be caught at it (another seed's stream under Bob's
        # input), each after an acknowledged score.
        acked = []
        for i in range(24):
            user = "K%d" % i
            tid, seed = post(srv.base, "api_start_run.php",
                             {"token": TOKEN, "table": "1", "user": user, "checksum": "guest"}).split("_")
            replay = re.sub(r"^random .*$", "random " + seeded_state(int(seed)), cat["replay"], flags=re.M)
            replay = re.sub(r"^ticket \d+$", "ticket " + tid, replay, flags=re.M)
            replay = re.sub(r"^player \w+$", "player " + user, replay, flags=re.M)
            if plain(user, 100 + i) == "1":
                acked.append(user)
            send({"token": TOKEN, "table": "1", "user": user, "score": str(100 + i), "checksum": "guest",
                  "ticket": tid, "replay": replay})
        srv.stop(signal.SIGKILL)
        before = runs(args.tarvexd, db)
        pending = sum(1 for r in before if r["state"] == "pending")
        print("killed with %d runs pending" % pending)
        srv = Server(args.tarvexd, db, "--run-pace", "0", "--verify-lease", "2")
        after = wait_decided(args.tarvexd, db, len(before))
        check(not any(r["state"] == "pending" for r in after), "no run is left pending after the restart")
        subprocess.run([args.tarvexd, "--db", db, "table", "show", TOKEN, "1", "all"], check=True,
                       capture_output=True)
        post(srv.base, "api_submit_highscore.php", {"token": TOKEN, "table": "1", "user": "Zed", "score": "1",
                                                    "type": "2", "checksum": "guest"})  # the cache is bumped
        names = set(wire_board(srv.base))
        check(all(u in names for u in acked) and len(acked) == 24, "every acknowledged score survived the kill")
    finally:
        srv.stop()


def pg_part(args, work):
    with open(args.pg_state) as f:
        sock = f.readline().strip()
    name = "runs%d" % os.getpid()
    subprocess.run(["psql", "-h", sock, "-U", "tarvexd", "-d", "postgres", "-qc", "CREATE DATABASE " + name],
                   check=True, capture_output=True)
    url = "postgresql://tarvexd@/%s?host=%s" % (name, sock)
    subprocess.run([args.tarvexd, "--db", url, "game", "create", "hookpop", "--token", TOKEN], check=True,
                   capture_output=True)
    a = Server(args.tarvexd, url, "--run-pace", "0")
    b = Server(args.tarvexd, url, "--run-pace", "0")
    try:
        catcher = Catcher(a.base)
        names = ["P%d" % i for i in range(4)]
        for n in names:
            play_with_ticket(args.hookpop, catcher.base, n, work)
        caught = {r["user"]: r for r in catcher.runs}
        # The first run goes to the other server alone; the rest to both at once.
        check(post(b.base, "api_submit_run.php", caught["P0"]) == "1", "a ticket of one server is redeemed at the other")
        replies = []
        for n in names[1:]:
            got = [None, None]
            ts = [threading.Thread(target=lambda i=i, s=s: got.__setitem__(i, post(s.base, "api_submit_run.php",
                                                                                       caught[n])))
                  for i, s in enumerate([a, b])]
            for t in ts:
                t.start()
            for t in ts:
                t.join()
            replies.append(sorted(got))
        check(all(r == ["0", "1"] for r in replies), "of two servers racing to redeem a ticket, one wins: %s" % replies)
        got = wait_decided(args.tarvexd, url, 7)
        verified = [r for r in got if r["state"] == "verified"]
        check(sorted(r["user"] for r in verified) == names, "each run verified once: %s" % got)
        check(sum(1 for r in got if r["state"] == "refused: ticket reused") == 3, "the losers refused as reused")

        def verified_count(server):
            text = get(server.base + "metrics")
            m = re.search(r'^tarvexd_runs_total\{state="verified"\} (\d+)', text, re.M)
            return int(m.group(1)) if m else 0
        check(verified_count(a) + verified_count(b) == len(names), "no run verified by both servers")
    finally:
        a.stop()
        b.stop()
        subprocess.run(["psql", "-h", sock, "-U", "tarvexd", "-d", "postgres", "-qc",
                        "DROP DATABASE IF EXISTS %s WITH (FORCE)" % name], capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvexd", required=True)
    ap.add_argument("--hookpop", required=True)
    ap.add_argument("--pg-state")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="runs-e2e-")
    try:
        if args.pg_state:
            pg_part(args, work)
        else:
            sqlite_part(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("all good")


if __name__ == "__main__":
    main()
