wrk.method = "POST"
wrk.path = "/api_get_scoreboard.php"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "token=t_0123456789abc&table=1"
