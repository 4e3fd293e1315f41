-- The top-100 read the board makes after every submission.
wrk.method = "POST"
wrk.path = "/api_get_scoreboard.php?table=1&randomInt=1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "token=t_0123456789abc&table=1"
