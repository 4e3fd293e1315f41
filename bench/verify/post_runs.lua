-- Posts recorded endless runs to api_submit_run.php in a loop, each under a
-- ticket of its own (made by run_tickets), as players sending runs at full
-- load would. A "busy" answer leaves the ticket unspent; the loop then waits
-- a second (the game's client waits ten) instead of spinning: eight
-- connections keep the queue full at that.
--   RUNS=FILE REPLAY=FILE wrk -t1 -c8 -d30s -s post_runs.lua URL
-- FILE: the run's coins on the first line, then one ticket id a line.
local function encode(s)
  return (s:gsub("[^%w%-_%.~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local score, tickets, next_ticket = "0", {}, 1
local head, tail = "", ""
local busy = false

init = function(args)
  local f = assert(io.open(os.getenv("RUNS")))
  score = f:read("*l")
  for line in f:lines() do tickets[#tickets + 1] = line end
  f:close()
  local r = assert(io.open(os.getenv("REPLAY")))
  local text = r:read("*a")
  r:close()
  -- The replay's ticket line is the only part that differs between runs.
  local at, to = text:find("\nticket %d+\n")
  head = encode(text:sub(1, at) .. "ticket ")
  tail = encode("\n" .. text:sub(to + 1))
end

request = function()
  local t = tickets[next_ticket] or tickets[#tickets]
  next_ticket = next_ticket + 1
  local body = "token=t_0123456789abc&table=1&user=Bench&checksum=guest&score=" .. score ..
               "&ticket=" .. t .. "&replay=" .. head .. t .. tail
  return wrk.format("POST", "/api_submit_run.php", {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end

-- A busy answer's ticket stays unspent, but another connection may have
-- taken the next one meanwhile: it is left, there are tickets enough.
response = function(status, headers, body)
  busy = status == 503
end

delay = function()
  if busy then return 1000 end
  return 0
end
