-- Guest submissions of type 2 from 500 users with rising scores, so both the
-- "keep the best" replace and keep paths are taken; a table of their own, so
-- the type-1 rows of the other bench are not theirs to collapse.
local n = 0
request = function()
  n = n + 1
  local user = "u" .. math.random(0, 499)
  local body = "token=t_0123456789abc&table=2&user=" .. user .. "&score=" .. math.random(0, 100000) ..
               "&type=2&checksum=guest"
  return wrk.format("POST", "/api_submit_highscore.php",
                    {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
