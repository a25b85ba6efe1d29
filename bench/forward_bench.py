#!/usr/bin/python3
"""`corvish forward` on loopback against the stand-in cloud: one connection next to
`corvish connect` (same run, interleaved rounds), many connections at once moving data both
ways byte-exact, and the memory an idle open connection costs.

  bench/forward_bench.py [BUILD_DIR] [--mib 256] [--rounds 3] [--conns 50] [--conn-mib 64]
                         [--connect-stdin pipe|file]

BUILD_DIR holds corvish and corvish-standin built Release or RelWithDebInfo (default
build/bench, else build/default). Every peer runs on 127.0.0.1 and is stopped by its pid.
"""
import argparse, os, select, signal, socket, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tunnel_bench as tb  # noqa: E402  (the peers, target and stand-in of the other bench)

MIB, GIB = tb.MIB, tb.GIB
TIMEOUT = 300


def log(text):
    tb.log(text)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])


def start_forward(peers, corvish, env, work, max_conns):
    """Starts `corvish forward` on a free port; returns (process, port)."""
    logf = open(os.path.join(work, "forward.log"), "ab")
    p = peers.start([corvish, "forward", "--region-id", "xx-bench-1", "--instance-id",
                     tb.INSTANCE, "--config-file", f"{work}/cred",
                     f"--max-connections={max_conns}"],
                    stdout=subprocess.PIPE, stderr=logf, env=env)
    line, fd = b"", p.stdout.fileno()
    deadline = time.monotonic() + 30
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline or p.poll() is not None:
            raise RuntimeError("forward did not start")
        if select.select([fd], [], [], 0.5)[0]:
            line += os.read(fd, 256)
    port = int(line.split(b":")[-1])
    return p, port


def forward_transfer(bench, fwd, port, direction):
    """One connection through forward, timed as tunnel_bench times connect."""
    probe = lambda: tb.proc_cpu(fwd.pid)  # noqa: E731
    cpu0 = tb.proc_cpu(fwd.pid)
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if direction == "upload":
            run = bench.target.arm("sink", bench.nbytes, probe)
            with open(bench.data, "rb") as f:
                s.sendfile(f)
            if not run.done.wait(TIMEOUT):
                raise RuntimeError(f"forward upload: the sink has {run.got} bytes")
            s.shutdown(socket.SHUT_WR)
        else:
            bench.target.arm("source", bench.nbytes)
            run = tb.Run("read", bench.nbytes, probe)
            tb.read_stdout(s.fileno(), run, time.monotonic() + TIMEOUT)
            s.shutdown(socket.SHUT_WR)
    finally:
        s.close()
    seconds = max(run.last - run.first, 1e-6)
    return {"mbps": run.nbytes / 1e6 / seconds,
            "cpu_data": run.probe_last - run.probe_first,
            "cpu_all": tb.proc_cpu(fwd.pid) - cpu0}


def many(port, conns, nbytes, base):
    """`conns` connections at once, each sending `nbytes` of its own data through the echo
    target and checking every byte that comes back. Returns the seconds from the first
    connect to the last byte."""
    errors = []
    chunk = MIB

    def one(i):
        off = (i * 65537) % nbytes  # each connection its own bytes
        want = memoryview(base)[off:off + nbytes]
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)

            def send():
                for at in range(0, nbytes, chunk):
                    s.sendall(want[at:at + chunk])
            sender = threading.Thread(target=send)
            sender.start()
            buf = bytearray(chunk)
            got = 0
            while got < nbytes:
                n = s.recv_into(buf)
                if n == 0:
                    raise RuntimeError(f"connection {i} ended at {got} bytes")
                if buf[:n] != want[got:got + n]:
                    raise RuntimeError(f"connection {i}: bytes differ after {got}")
                got += n
            sender.join()
            s.close()
        except Exception as e:  # noqa: BLE001
            errors.append(str(e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(conns)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT)
    seconds = time.perf_counter() - t0
    if errors:
        raise RuntimeError("; ".join(errors[:5]))
    return seconds


def idle_rss(fwd, port, counts):
    """Forward's RSS before any connection and with k idle open tunnels, for each k (in
    rising order). Tunnels are added, never closed in between, so that no tunnel is given
    memory an earlier one freed."""
    out = {0: rss_kib(fwd.pid)}
    socks = []
    for k in counts:
        while len(socks) < k:
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            s.sendall(b"x")  # through the echo target and back: the tunnel is open
            if s.recv(1) != b"x":
                raise RuntimeError("no echo")
            socks.append(s)
        time.sleep(0.5)
        out[k] = rss_kib(fwd.pid)
    for s in socks:
        s.close()
    return out


def fit(points):
    """Least-squares line through (x, y): (intercept, slope)."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    slope = sum((x - mx) * (y - my) for x, y in points) / sxx
    return my - slope * mx, slope


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default=tb.default_build())
    ap.add_argument("--mib", type=int, default=256, help="MiB per single transfer")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--conns", type=int, default=50, help="connections at once")
    ap.add_argument("--conn-mib", type=int, default=64, help="MiB each way per connection")
    ap.add_argument("--connect-stdin", choices=("pipe", "file"), default="pipe",
                    help="how connect's upload reaches it: a pipe this process writes, as "
                         "ssh feeds it (forward's comes through a socket the same way), or the "
                         "data file itself")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    corvish = os.path.join(build, "src/app/corvish")
    standin = os.path.join(build, "tools/corvish-standin/corvish-standin")
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit("stopped"))
    peers = tb.Peers()
    work = tempfile.mkdtemp(prefix="corvish-fwd-bench-",
                            dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        tb.make_cert(work)
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            f.write(tb.MARKER + os.urandom(MIB - len(tb.MARKER)))
            for _ in range(a.mib - 1):
                f.write(os.urandom(MIB))
        with open(f"{work}/cred", "w") as f:
            f.write('accesskeyid = "BENCHKEY"\naccesskeysecret = "bench-secret"\n')
        bench = tb.Bench(argparse.Namespace(), work, peers)
        bench.data, bench.nbytes = data, a.mib * MIB
        bench.target = tb.Target(data)
        gw, api_port, _ = tb.start_standin(peers, standin, work, bench.target.port, "main")
        env = bench.client_env({"CORVISH_ENDPOINT": f"127.0.0.1:{api_port}",
                                "SSL_CERT_FILE": f"{work}/ca.pem"})
        connect = {"name": "connect", "env": env,
                   "argv": [corvish, "connect", "--region-id", "xx-bench-1", "--instance-id",
                            tb.INSTANCE, "--config-file", f"{work}/cred"],
                   "stdin_pipe": a.connect_stdin == "pipe"}
        fwd, port = start_forward(peers, corvish, env, work, max(64, a.conns))
        load0 = os.getloadavg()

        # One connection: forward against connect, interleaved.
        fig = {(c, d): [] for c in ("connect", "forward") for d in ("upload", "download")}
        ratios = {"upload": [], "download": []}
        for r in range(a.rounds):
            for d in ("upload", "download"):
                order = ["connect", "forward"] if (r % 2 == 0) else ["forward", "connect"]
                got = {}
                for c in order:
                    if c == "connect":
                        res = bench.transfer(connect, d, gw.pid)
                        got[c] = {"mbps": res["mbps"], "cpu": res["cpu"]}
                    else:
                        res = forward_transfer(bench, fwd, port, d)
                        got[c] = {"mbps": res["mbps"], "cpu": res["cpu_all"]}
                    fig[(c, d)].append(got[c])
                ratios[d].append(got["forward"]["mbps"] / got["connect"]["mbps"])
                log(f"round {r + 1} {d}: connect {got['connect']['mbps']:.0f} MB/s, "
                    f"forward {got['forward']['mbps']:.0f} MB/s")
        gib = a.mib / 1024
        print(f"## one connection, {a.mib} MiB, {a.rounds} rounds, connect's upload from "
              f"a {a.connect_stdin} (load average at start {load0[0]:.1f})\n")
        print("| direction | client | MB/s | CPU s/GiB |")
        print("|---|---|---:|---:|")
        for d in ("upload", "download"):
            for c in ("connect", "forward"):
                runs = fig[(c, d)]
                print(f"| {d} | {c} | {tb.med([x['mbps'] for x in runs]):.0f} | "
                      f"{tb.med([x['cpu'] for x in runs]) / gib:.2f} |")
        for d in ("upload", "download"):
            print(f"\nforward/connect {d}: {tb.med(ratios[d]):.2f}x "
                  f"(rounds {min(ratios[d]):.2f}-{max(ratios[d]):.2f}x, target >= 0.9x)")
        single_cpu = tb.med([x["cpu"] for d in ("upload", "download")
                             for x in fig[("forward", d)]]) / gib

        # Many connections at once, both ways, every byte checked.
        bench.target.arm("echo")
        nbytes = a.conn_mib * MIB
        base = os.urandom(2 * nbytes)
        cpu0, load1 = tb.proc_cpu(fwd.pid), os.getloadavg()
        seconds = many(port, a.conns, nbytes, base)
        cpu = tb.proc_cpu(fwd.pid) - cpu0
        moved = 2 * a.conns * nbytes
        print(f"\n## {a.conns} connections at once, {a.conn_mib} MiB each way each, "
              f"byte-exact (load average at start {load1[0]:.1f})\n")
        print(f"aggregate {moved / 1e6 / seconds:.0f} MB/s ({moved / GIB:.2f} GiB in "
              f"{seconds:.1f} s); forward CPU {cpu / (moved / GIB):.2f} s/GiB against "
              f"{single_cpu:.2f} s/GiB for one connection")

        # Memory per idle open connection, on a fresh process: one that carried the
        # transfers above would give new tunnels memory it already holds.
        peers.stop(fwd)
        fwd, port = start_forward(peers, corvish, env, work, max(64, a.conns))
        rss = idle_rss(fwd, port, [1, 10, a.conns])
        intercept, slope = fit([(k, v) for k, v in rss.items() if k > 0])
        print("\n## forward RSS with idle open tunnels (a fresh process)\n")
        print("| open tunnels | RSS KiB |")
        print("|---:|---:|")
        for k, v in rss.items():
            print(f"| {k} | {v} |")
        print(f"\nfit over 1, 10, {a.conns}: base {intercept / 1024:.1f} MiB, "
              f"{slope:.0f} KiB per open tunnel")
        with open(os.path.join(work, "forward.log"), "rb") as f:
            errors = [l for l in f.read().decode(errors="replace").splitlines()
                      if "level=error" in l or "level=warning" in l]
        if errors:
            print("\nforward logged:\n" + "\n".join(errors[:10]))
    finally:
        peers.stop_all()


if __name__ == "__main__":
    main()
