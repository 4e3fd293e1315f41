-- Guest submissions of type 1 from 500 users: every one is a new row, so each
-- goes through the writer and is answered only once it is durable.
local n = 0
request = function()
  n = n + 1
  local user = "u" .. math.random(0, 499)
  local body = "token=t_0123456789abc&table=1&user=" .. user .. "&score=" .. math.random(0, 100000) ..
               "&type=1&checksum=guest"
  return wrk.format("POST", "/api_submit_highscore.php",
                    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
