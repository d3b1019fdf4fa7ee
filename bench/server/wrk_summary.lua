-- Prints wrk's totals as one line of key=value pairs for run-server-bench.
-- "status" counts answers outside 2xx/3xx; connect/read/write/timeout are
-- socket errors.
done = function(summary, latency, requests)
  io.write(string.format(
    "WRK requests=%d duration_us=%d bytes=%d connect=%d read=%d write=%d status=%d timeout=%d " ..
    "latency_mean_us=%.1f latency_p99_us=%d\n",
    summary.requests, summary.duration, summary.bytes,
    summary.errors.connect, summary.errors.read, summary.errors.write,
    summary.errors.status, summary.errors.timeout,
    latency.mean, latency:percentile(99)))
end
