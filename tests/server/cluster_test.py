#!/usr/bin/env python3
"""tarvexd as a fleet: N servers on one PostgreSQL behind nginx, started by
deploy/cluster.sh as an operator would. Nothing here depends on timing but
the read-after-write check, whose 100 ms is the service's promise; budgets
are checked against what the elapsed time allows, whatever the load.

usage: cluster_test.py TARVEXD CLUSTER_SH WORKDIR [CASE...]
cases: budgets, kill, restart, four, fresh, pgbouncer (all when none named)
"""
import concurrent.futures as cf
import http.client
import os
import subprocess
import sys
import threading
import time
import urllib.parse

TOKEN = "t_0123456789abc"
ENDPOINT_REFUSALS = {"api_submit_highscore.php": "-1", "api_get_scoreboard.php": "-1",
                     "api_account_login.php": "-1", "api_account_signup.php": "-1"}


class Cluster:
    def __init__(self, script, workdir, name, n, *switches, serve=()):
        self.script, self.dir = script, os.path.join(workdir, name)
        subprocess.run(["bash", script, "stop", self.dir], check=True)
        cmd = ["bash", script, "start", self.dir, str(n), *switches]
        if serve:
            cmd += ["--", *serve]
        try:
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        except subprocess.CalledProcessError:
            subprocess.run(["bash", script, "stop", self.dir], check=False)
            raise
        url = urllib.parse.urlparse(open(os.path.join(self.dir, "url")).read().strip())
        self.host, self.port = url.hostname, url.port
        self.servers = [int(p) for p in open(os.path.join(self.dir, "servers")).read().split()]
        self.db_host = os.path.join(self.dir, "pg")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if getattr(self, "keep", None):
            return
        subprocess.run(["bash", self.script, "stop", self.dir], check=False)

    def ctl(self, *args):
        subprocess.run(["bash", self.script, args[0], self.dir, *map(str, args[1:])], check=True,
                       stdout=subprocess.DEVNULL)

    def sql(self, query):
        out = subprocess.run(["psql", "-h", self.db_host, "-U", "tarvexd", "-d", "tarvexd", "-At", "-c", query],
                             check=True, capture_output=True, text=True).stdout
        return out.strip()


class Client:
    """One keep-alive connection; reopened whenever the other side closes it."""

    def __init__(self, port, host="127.0.0.1"):
        self.host, self.port, self.c = host, port, None

    def post(self, path, fields):
        body = urllib.parse.urlencode(fields)
        for attempt in range(2):
            try:
                if self.c is None:
                    self.c = http.client.HTTPConnection(self.host, self.port, timeout=60)
                self.c.request("POST", "/" + path, body, {"Content-Type": "application/x-www-form-urlencoded"})
                r = self.c.getresponse()
                text = r.read().decode("utf-8", "replace")
                if r.getheader("Connection", "").lower() == "close":
                    self.c.close()
                    self.c = None
                return r.status, text, r.getheader("Content-Type", "")
            except (ConnectionError, http.client.HTTPException, OSError):
                self.c = None
                if attempt == 1:
                    raise
        raise AssertionError("unreachable")


def submit(cli, user, score=1, table=1, kind=1):
    return cli.post("api_submit_highscore.php", {"token": TOKEN, "table": str(table), "user": user,
                                                 "score": str(score), "type": str(kind), "checksum": "guest"})


def board(cli, table=1):
    return cli.post("api_get_scoreboard.php", {"token": TOKEN, "table": str(table)})


failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


# --- one budget for the fleet ----------------------------------------------

def login_flood(port, tag):
    """Wrong passwords on one account from one address, as fast as answered:
    how many were checked, against what the waits (5 free, then 1, 2, 4, ...
    seconds) allow in the time it took."""
    cli = Client(port)
    user = "flood" + tag
    s, t, _ = cli.post("api_account_signup.php", {"token": TOKEN, "user": user, "password": "right", "firstname": "",
                                                   "lastname": "", "email": "", "website": ""})
    assert t == "1", (s, t)
    checked, t0 = 0, time.monotonic()
    for _ in range(60):
        s, t, _ = cli.post("api_account_login.php", {"token": TOKEN, "user": user, "password": "wrong"})
        if s == 200 and t == "2":
            checked += 1
    elapsed = time.monotonic() - t0
    # Checks possible in `elapsed` s: 5, then one after each doubling wait.
    allowed, wait, spent = 5, 1, 0.0
    while spent + wait <= elapsed + 1:
        spent += wait
        wait *= 2
        allowed += 1
    return checked, allowed


def write_flood(port):
    """One address's submissions, as fast as answered: accepted, against the
    bucket's burst plus its refill in the time it took."""
    cli = Client(port)
    accepted, t0 = 0, time.monotonic()
    for i in range(400):
        s, t, _ = submit(cli, "w%d" % i)
        if s == 200 and t == "1":
            accepted += 1
    return accepted, 100 + 20 * (time.monotonic() - t0)


def signups(port, tag):
    cli = Client(port)
    made = 0
    for i in range(30):
        s, t, _ = cli.post("api_account_signup.php", {"token": TOKEN, "user": "su%s%d" % (tag, i), "password": "pw",
                                                       "firstname": "", "lastname": "", "email": "", "website": ""})
        made += t == "1"
    return made


def case_budgets(args):
    results = {}
    for n in (1, 3):
        # Sign-ups uncapped for the login flood's account, then capped.
        with Cluster(args.script, args.work, "budget%d" % n, n) as c:
            checked, allowed = login_flood(c.port, str(n))
            results[n] = checked
            check(5 <= checked <= allowed, "N=%d: the login flood checked %d passwords (at most %d in its time)"
                  % (n, checked, allowed))
            accepted, bound = write_flood(c.port)
            check(100 <= accepted <= bound + 1, "N=%d: one address had %d writes accepted (burst 100 plus refill: %.0f)"
                  % (n, accepted, bound))
            made = signups(c.port, str(n))
            # The flood's own account was one of this hour's 20.
            check(made == 19, "N=%d: %d more sign-ups from one address this hour (20 an hour, one made)" % (n, made))


# --- a server killed under load ---------------------------------------------

def load(port, stop, tag, acked, bad, kind=1):
    cli, i = Client(port), 0
    while not stop.is_set():
        user = "%sx%d" % (tag, i)
        i += 1
        try:
            s, t, ctype = submit(cli, user, i, kind=kind)
        except Exception as e:  # noqa: BLE001 - any failure to answer is a failure
            bad.append("no answer: %r" % e)
            continue
        if s == 200 and t == "1":
            acked.append(user)
        elif t not in ("-1", "0") or "html" in ctype:
            bad.append("%d %r %s" % (s, t[:60], ctype))
        elif s != 429:
            bad.append("refused: %d %r" % (s, t))


def run_load(port, workers, seconds_or_event, kind=1, extra=None):
    stop, acked, bad = threading.Event(), [], []
    threads = [threading.Thread(target=load, args=(port, stop, "u%d" % k, acked, bad, kind)) for k in range(workers)]
    for t in threads:
        t.start()
    if extra:
        extra()
    else:
        time.sleep(seconds_or_event)
    stop.set()
    for t in threads:
        t.join()
    return acked, bad


def case_kill(args):
    with Cluster(args.script, args.work, "kill", 3, serve=["--write-rate-per-address", "0"]) as c:
        def chaos():
            time.sleep(2)
            c.ctl("kill", 2)
            time.sleep(2)
            c.ctl("revive", 2)
            time.sleep(1)
            c.ctl("kill", 1)
            time.sleep(2)
        acked, bad = run_load(c.port, 16, None, extra=chaos)
        stored = set(c.sql("SELECT user_name FROM scores WHERE table_id = 1").split())
        lost = [u for u in acked if u not in stored]
        check(len(acked) > 0 and not lost, "kill -9 of two servers under load: %d acknowledged, %d missing"
              % (len(acked), len(lost)))
        html = [b for b in bad if "html" in b or not (b.startswith("503 '-1'") or b.startswith("refused"))]
        check(not html, "every answer not a success was the endpoint's refusal as text (%d refusals%s)"
              % (len(bad), (": " + "; ".join(html[:3])) if html else ""))


# --- a PostgreSQL restart -----------------------------------------------------

def mixed(ports, rounds):
    """Every kind of store call, on every server and through the balancer."""
    bad = []
    for port in ports:
        cli = Client(port)
        for i in range(rounds):
            for s, t, _ in (submit(cli, "r%dx%d" % (port, i)), board(cli),
                            cli.post("api_account_login.php", {"token": TOKEN, "user": "owner", "password": "pw"}),
                            cli.post("api_get_stats.php", {"token": TOKEN})):
                if s != 200 or t in ("-1",):
                    bad.append((port, s, t[:40]))
    return bad


def case_restart(args):
    with Cluster(args.script, args.work, "restart", 3, serve=["--write-rate-per-address", "0"]) as c:
        c.keep = os.environ.get("CLUSTER_KEEP")
        cli = Client(c.port)
        cli.post("api_account_signup.php", {"token": TOKEN, "user": "owner", "password": "pw", "firstname": "",
                                            "lastname": "", "email": "", "website": ""})
        check(not mixed([c.port] + c.servers, 3), "before the restart every request succeeds")
        acked, lost = run_load(c.port, 8, None, extra=lambda: (time.sleep(1), c.ctl("restart-db"), time.sleep(0.5)))
        # Requests in flight or arriving while it restarts wait for it and
        # run again: none fails, and none is written twice.
        check(acked and not lost, "across the restart no request failed (%d written; %s)" % (len(acked), lost[:3]))
        doubled = c.sql("SELECT user_name FROM scores GROUP BY user_name HAVING COUNT(*) > 1")
        check(not doubled, "no write was made twice (%s)" % doubled[:80])
        # Once the database is back (pg_ctl waited for it) no request fails:
        # the health checks, then every kind of call on every server.
        health = []
        for port in c.servers:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("GET", "/healthz")
            health.append(conn.getresponse().status)
        check(health == [200] * len(c.servers), "after the restart every server is healthy at once: %s" % health)
        bad = mixed([c.port] + c.servers, 5)
        check(not bad, "after the restart no request fails (%s)" % bad[:5])
        stored = set(c.sql("SELECT user_name FROM scores").split())
        check(all(u in stored for u in acked), "no write acknowledged around the restart was lost (%d)" % len(acked))


# --- four servers on a default PostgreSQL -----------------------------------------

def case_four(args):
    with Cluster(args.script, args.work, "four", 4, serve=["--write-rate-per-address", "0"]) as c:
        allowed = int(c.sql("SHOW max_connections"))
        acked, bad = run_load(c.port, 64, 8)
        most = int(c.sql("SELECT count(*) FROM pg_stat_activity"))
        check(allowed == 100, "the database has PostgreSQL's default max_connections (%d)" % allowed)
        check(len(acked) > 0 and not bad, "four servers under 64 submitters: %d written, %d failed (%s)"
              % (len(acked), len(bad), bad[:3]))
        check(most < allowed, "connections in use stay under the limit (%d of %d)" % (most, allowed))
        out = subprocess.run(["psql", "-h", c.db_host, "-U", "tarvexd", "-d", "tarvexd", "-c", "SELECT 1"],
                             capture_output=True, text=True)
        check(out.returncode == 0, "an administrator still gets in")


# --- reads kept per server, fresh after any server's write ---------------------

def freshness(c, rounds):
    stale = 0
    clis = [Client(p) for p in c.servers]
    for i in range(rounds):
        # Every server keeps the table's reply...
        for cli in clis:
            board(cli, table=2)
        writer, reader = clis[i % len(clis)], clis[(i + 1) % len(clis)]
        s, t, _ = submit(writer, "fresh%d" % i, 1000000 + i, table=2, kind=2)
        assert t == "1", (s, t)
        time.sleep(0.1)
        s, t, _ = board(reader, table=2)
        stale += ("fresh%d_" % i) not in t
    return stale


def settled_rank_scans(c):
    # A busy backend holds its statistics back for up to ten seconds once it
    # has reported in the last second, and reports them when it has been idle
    # that long; so the count is read once the servers' connections have
    # rested past that, or the freshness rounds' own scans land in the window.
    time.sleep(10.5)
    return int(c.sql("SELECT idx_scan FROM pg_stat_user_indexes WHERE indexrelname = 'scores_rank'") or 0)


def case_fresh(args):
    with Cluster(args.script, args.work, "fresh", 3, serve=["--write-rate-per-address", "0"]) as c:
        stale = freshness(c, 60)
        check(stale == 0, "a read on one server shows every write acknowledged on another 100 ms before "
                          "(%d of 60 stale)" % stale)
        # Kept replies spare the database: repeated reads run no table query.
        cli = Client(c.port)
        first = board(cli, table=2)[1]
        t0 = settled_rank_scans(c)
        for _ in range(300):
            assert board(cli, table=2)[1] == first
        t1 = settled_rank_scans(c)
        check(t1 - t0 <= 3, "300 reads of an unchanged table ran the table query %d times (one per server at most)"
              % (t1 - t0))


# --- the same behind PgBouncer in transaction mode --------------------------------

def case_pgbouncer(args):
    with Cluster(args.script, args.work, "pgb", 3, "--pgbouncer", serve=["--write-rate-per-address", "0"]) as c:
        acked, bad = run_load(c.port, 32, 5)
        stored = set(c.sql("SELECT user_name FROM scores WHERE table_id = 1").split())
        check(len(acked) > 0 and not bad and all(u in stored for u in acked),
              "behind PgBouncer: %d written and stored, %d failed (%s)" % (len(acked), len(bad), bad[:3]))
        check(freshness(c, 20) == 0, "behind PgBouncer a read on one server shows another's write 100 ms later")
    with Cluster(args.script, args.work, "pgbb", 3, "--pgbouncer") as c:
        checked, allowed = login_flood(c.port, "b")
        check(5 <= checked <= allowed, "behind PgBouncer the login flood checked %d (at most %d)" % (checked, allowed))
        accepted, bound = write_flood(c.port)
        check(100 <= accepted <= bound + 1, "behind PgBouncer one address had %d writes accepted (at most %.0f)"
              % (accepted, bound))


CASES = {"budgets": case_budgets, "kill": case_kill, "restart": case_restart, "four": case_four,
         "fresh": case_fresh, "pgbouncer": case_pgbouncer}


def main():
    class A:
        pass
    a = A()
    os.environ["TARVEXD"] = sys.argv[1]
    a.script, a.work = sys.argv[2], sys.argv[3]
    os.makedirs(a.work, exist_ok=True)
    for name in sys.argv[4:] or list(CASES):
        print("== " + name, flush=True)
        CASES[name](a)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
