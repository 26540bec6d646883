-- One wrk scenario, set up by bench/run through the environment:
--   BENCH_METHOD (GET), BENCH_BODY (JSON, optional), BENCH_TOKEN (bearer token, optional),
--   BENCH_AUTHORIZATION (a whole Authorization header value, optional),
--   BENCH_PATH (optional): a path in which "{id}", like in the body, becomes the next of
--   BENCH_ID_COUNT identifiers from BENCH_ID_FIRST, so requests go round a set of records.
-- OPTIONS requests are sent as a browser's cross-origin preflight. At the end one line
-- "BENCH key=value ..." carries the figures bench/run reads.
wrk.method = os.getenv("BENCH_METHOD") or "GET"
local body = os.getenv("BENCH_BODY")
if body ~= nil and body ~= "" then
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
end
local token = os.getenv("BENCH_TOKEN")
if token ~= nil and token ~= "" then
  wrk.headers["Authorization"] = "Bearer " .. token
end
local authorization = os.getenv("BENCH_AUTHORIZATION")
if authorization ~= nil and authorization ~= "" then
  wrk.headers["Authorization"] = authorization
end
if wrk.method == "OPTIONS" then
  wrk.headers["Origin"] = "http://bench.invalid"
  wrk.headers["Access-Control-Request-Method"] = "GET"
end

local path = os.getenv("BENCH_PATH")
if path ~= nil and path ~= "" then
  local first = tonumber(os.getenv("BENCH_ID_FIRST") or "1")
  local count = tonumber(os.getenv("BENCH_ID_COUNT") or "1")
  local n = 0
  function setup(thread)
    thread:set("start", math.random(0, count - 1))
  end
  function request()
    local id = tostring(first + ((start or 0) + n) % count)
    n = n + 1
    local b = body and body:gsub("{id}", id) or nil
    return wrk.format(nil, (path:gsub("{id}", id)), nil, b)
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d p50_us=%d p99_us=%d status_errors=%d socket_errors=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.status, e.connect + e.read + e.write + e.timeout))
end
