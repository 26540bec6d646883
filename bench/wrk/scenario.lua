-- One wrk scenario, set up by bench/run through the environment:
--   BENCH_METHOD (GET), BENCH_BODY (JSON, optional), BENCH_TOKEN (bearer token, optional).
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
if wrk.method == "OPTIONS" then
  wrk.headers["Origin"] = "http://bench.invalid"
  wrk.headers["Access-Control-Request-Method"] = "GET"
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d p50_us=%d p99_us=%d status_errors=%d socket_errors=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.status, e.connect + e.read + e.write + e.timeout))
end
