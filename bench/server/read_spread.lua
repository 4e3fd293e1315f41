-- The top-100 read of read.lua sent straight to the servers, with no
-- balancer between: wrk's threads take the ports in SERVERS ("8081 8082")
-- in turn, so with as many threads as servers each server gets one.
local ports = {}
for p in string.gmatch(os.getenv("SERVERS") or "", "%S+") do ports[#ports + 1] = p end
local next_port = 0
function setup(thread)
  next_port = next_port % #ports + 1
  thread.addr = wrk.lookup("127.0.0.1", ports[next_port])[1]
end
wrk.method = "POST"
wrk.path = "/api_get_scoreboard.php?table=1&randomInt=1"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "token=t_0123456789abc&table=1"
