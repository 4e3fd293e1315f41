-- A login flood: the right password for an account the bench signs up first.
wrk.method = "POST"
wrk.path = "/api_account_login.php"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "token=t_0123456789abc&user=flood&password=flood+password"
