#!/usr/bin/python3
"""Start-to-first-byte benchmark: `corvish connect` against the stand-in cloud behind TCP delay
relays, in round trips of the added delay.

A relay sits in front of the stand-in's service port and of its gateway port. It makes the
TCP connection at once and holds every chunk it forwards for DELAY ms one way, in both
directions, in order. The time from starting `corvish connect` to the instance's first byte on
its stdout (a banner the target sends) at DELAY = 0, 25 and 100 ms gives the round trips:
(t - t at 0 ms) / (2 x DELAY).

  bench/latency_bench.py [BUILD_DIR] [--runs 10] [--clients 20] [--cache-var XDG_CACHE_HOME]
                         [--json FILE]

BUILD_DIR holds corvish and corvish-standin built Release or RelWithDebInfo (default
build/bench, else build/default). Needs openssl, and tinyproxy for the proxy rows. With a C
compiler and OpenSSL's headers it also times bench/tls_floor.c, a bare client making the TLS
handshakes a start needs, as the floor for the CPU figures.
"""
import argparse, asyncio, json, os, select, selectors, shutil, signal, socket, subprocess
import sys, tempfile, time

from tunnel_bench import Peers, default_build, free_port, log, make_cert, med, rotate
from tunnel_bench import optimised_build, proc_cpu, wait_listening, wait_rusage

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "tests", "e2e", "target.py")
INSTANCE = "orra-latency"
REGION = "xx-bench-1"
TOKEN = "latency-fixed-token-0123456789abcdef"
# What the instance sends first, as an sshd would; no diagnostic line of connect's holds it.
BANNER = b"SSH-2.0-corvish-latency-bench\r\n"
# The stand-ins listen on this loopback address, each relay on 127.0.0.1 with the same port:
# the tunnel URL the stand-in hands out names 127.0.0.1 and its own gateway port, so the
# client's dial goes through the relay.
STANDIN_ADDRESS = "127.0.0.2"
START_TIMEOUT = 30  # seconds a start may take to its first byte, or a process to end
DELAYS = (0, 25, 100)
CLIENTS = 20
PROXY_VARS = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
              "all_proxy", "NO_PROXY", "no_proxy")

# Single starts: (one-way delay ms, cache, proxy). "system" names no proxy, so connect asks the
# system's settings; "env" names a loopback CONNECT proxy in HTTPS_PROXY; "bypass" names one
# that NO_PROXY bypasses for both hosts, so that nothing is looked up and every connection is
# direct: next to "system", what the lookup costs. "bundle" is "bypass" trusting the system's
# root bundle with the bench's CA added, as a user's start reads the whole bundle.
SINGLE = [(d, cache, "system") for d in DELAYS for cache in ("cold", "warm")] + \
         [(d, "cold", "env") for d in (0, 25)] + [(0, "cold", "bypass"), (0, "cold", "bundle")]
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Many at once: CLIENTS starts together, cold, at (delay, proxy); each has its single row.
BATCH = [(d, proxy) for d in (0, 25) for proxy in ("system", "env")]


# ---------------------------------------------------------------------------------------
# The delay relay, run as a child process of its own (`latency_bench.py relay ...`) so that
# its timers do not share an interpreter with the measuring loop.

async def delayed_copy(reader, writer, delay):
    """Copies reader to writer, each chunk leaving `delay` seconds after it arrived, in order;
    the end of input is passed on as a half close, delayed the same way."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(maxsize=64)

    async def send():
        while True:
            due, data = await queue.get()
            if (wait := due - loop.time()) > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((loop.time() + delay, data))
            if not data:
                break
        await sender
    finally:
        if not sender.done():
            sender.cancel()
            await asyncio.gather(sender, return_exceptions=True)


async def relay_connection(client_r, client_w, upstream, delay):
    try:
        up_r, up_w = await asyncio.wait_for(asyncio.open_connection(*upstream), 10)
    except (OSError, asyncio.TimeoutError):
        client_w.close()
        return
    ends = (client_w, up_w)
    for w in ends:
        w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    async def one_way(r, w):
        try:
            await delayed_copy(r, w, delay)
        except (OSError, asyncio.CancelledError):
            for end in ends:  # a reset on one side ends the other as well
                end.close()

    await asyncio.gather(one_way(client_r, up_w), one_way(up_r, client_w))
    for w in ends:
        w.close()


def relay_main(argv):
    """relay DELAY_MS FD:HOST:PORT...: accepts on each inherited listening socket FD and relays
    to HOST:PORT with DELAY_MS one way."""
    delay = float(argv[0]) / 1000

    async def serve():
        for listener in argv[1:]:
            fd, host, port = listener.split(":")
            upstream = (host, int(port))
            await asyncio.start_server(
                lambda r, w, up=upstream: relay_connection(r, w, up, delay),
                sock=socket.socket(fileno=int(fd)))
        print("ready", flush=True)
        await asyncio.Event().wait()  # until SIGTERM

    asyncio.run(serve())


# ---------------------------------------------------------------------------------------
# The world: one target, one stand-in and one relay process per delay, one CONNECT proxy.

def listener():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(128)
    return s


def read_lines(p, count, logfile, what):
    """The first `count` lines a peer prints once it is ready."""
    text, fd = b"", p.stdout.fileno()
    deadline = time.monotonic() + START_TIMEOUT
    while text.count(b"\n") < count:
        if time.monotonic() > deadline or p.poll() is not None:
            with open(logfile, "rb") as f:
                log(f.read().decode(errors="replace")[-2000:])
            raise RuntimeError(f"{what} did not start")
        if select.select([fd], [], [], 0.5)[0]:
            text += os.read(fd, 4096)
    return text.decode().split()


def start_world(peers, standin, work, target_port, delay):
    """A stand-in on STANDIN_ADDRESS behind relays delaying `delay` ms; returns the endpoint
    of its service."""
    api, gateway = listener(), listener()
    try:
        api_port, gw_port = api.getsockname()[1], gateway.getsockname()[1]
        logfile = os.path.join(work, f"standin-{delay}.log")
        p = peers.start([standin, "--listen", STANDIN_ADDRESS, "--public-host", "127.0.0.1",
                         "--api-port", str(api_port), "--gateway-port", str(gw_port),
                         "--target", f"127.0.0.1:{target_port}", "--access-key-id", "BENCHKEY",
                         "--access-key-secret", "bench-secret", "--instance-id", INSTANCE,
                         "--token", TOKEN, "--cert", f"{work}/srv.pem",
                         "--key", f"{work}/srv.key"],
                        stdout=subprocess.PIPE, stderr=open(logfile, "wb"))
        read_lines(p, 2, logfile, "the stand-in")  # its ports: the ones asked for
        logfile = os.path.join(work, f"relay-{delay}.log")
        p = peers.start([sys.executable, os.path.abspath(__file__), "relay", str(delay),
                         f"{api.fileno()}:{STANDIN_ADDRESS}:{api_port}",
                         f"{gateway.fileno()}:{STANDIN_ADDRESS}:{gw_port}"],
                        pass_fds=(api.fileno(), gateway.fileno()), stdout=subprocess.PIPE,
                        stderr=open(logfile, "wb"))
        read_lines(p, 1, logfile, "a relay")
    finally:
        api.close()  # the relay holds them now
        gateway.close()
    return f"127.0.0.1:{api_port}"


def start_proxy(peers, work):
    """tinyproxy on loopback, CONNECT allowed to every port; None when it is not installed."""
    exe = shutil.which("tinyproxy")
    if not exe:
        log("tinyproxy is not installed: the proxy rows are left out")
        return None
    port = free_port()
    conf = os.path.join(work, "tinyproxy.conf")
    with open(conf, "w") as f:
        f.write(f"Port {port}\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                f"MaxClients 200\nLogLevel Warning\n")
    peers.start([exe, "-d", "-c", conf], stdout=subprocess.DEVNULL,
                stderr=open(os.path.join(work, "tinyproxy.log"), "wb"))
    wait_listening(port)
    return f"http://127.0.0.1:{port}"


# ---------------------------------------------------------------------------------------
# Starts and their figures.

class Gate:
    """Holds many starts in a small shell until all are ready, then lets them exec at once:
    started one after the other from here, the later ones would wait for this script, which
    shares the cores with the earlier ones. The shell costs each about a millisecond of CPU
    before the exec, counted in its rusage."""
    SCRIPT = 'go=$1 ready=$2; shift 2; exec 3<"$go"; printf x >"$ready"; read _ <&3; exec 3<&- "$@"'

    def __init__(self, work):
        self.go_path, self.ready_path = os.path.join(work, "go"), os.path.join(work, "ready")
        for path in (self.go_path, self.ready_path):
            if not os.path.exists(path):
                os.mkfifo(path, 0o600)
        # Both ends open here, so that no open in a shell waits.
        self.go = os.open(self.go_path, os.O_RDWR)
        self.ready = os.open(self.ready_path, os.O_RDWR | os.O_NONBLOCK)

    def argv(self, argv):
        return ["/bin/sh", "-c", self.SCRIPT, "gate", self.go_path, self.ready_path] + argv

    def release(self, count):
        """Waits until `count` shells wait, then lets them go; returns the time of it."""
        got, deadline = 0, time.monotonic() + START_TIMEOUT
        while got < count:
            if not select.select([self.ready], [], [], max(0, deadline - time.monotonic()))[0]:
                raise RuntimeError(f"{count - got} of {count} starts did not get ready")
            got += len(os.read(self.ready, count - got))
        t0 = time.perf_counter()
        os.close(self.go)  # the last writer: every waiting read ends
        self.go = None
        return t0

    def close(self):
        for fd in (self.go, self.ready):
            if fd is not None:
                os.close(fd)


class Client:
    """One `corvish connect` started now (or when its gate opens); notes when the banner
    reaches its stdout."""
    def __init__(self, peers, argv, env, errfile):
        self.peers, self.errfile = peers, errfile
        self.t0 = time.perf_counter()
        self.p = peers.start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             stderr=open(errfile, "wb"))
        self.seen, self.first, self.rss_kib = b"", None, 0

    def take(self):
        """Reads what stdout holds; True once the banner is there."""
        piece = os.read(self.p.stdout.fileno(), 65536)
        if not piece:
            raise RuntimeError(f"connect ended before the instance's first byte:\n"
                               f"{self.stderr_tail()}")
        self.seen += piece
        if BANNER in self.seen:
            self.first = time.perf_counter() - self.t0
            self.rss_kib = vm_hwm(self.p.pid)
            return True
        if len(self.seen) > 64 * 1024:
            raise RuntimeError(f"no banner in {self.seen[:200]!r}")
        return False

    def finish(self):
        """Ends the session (end of input) and reaps the process: CPU seconds of its life."""
        try:
            self.p.stdin.close()
            # connect ends with status 1 at the end of its input, by design: not checked.
            ru = wait_rusage(self.p, START_TIMEOUT)
            return ru.ru_utime + ru.ru_stime
        finally:
            self.peers.stop(self.p)

    def stderr_tail(self):
        with open(self.errfile, "rb") as f:
            return f.read().decode(errors="replace")[-2000:]


def vm_hwm(pid):
    """The process's own peak RSS so far (ru_maxrss would count the Python parent it was
    forked from)."""
    with open(f"/proc/{pid}/status") as f:
        return int(next(l for l in f if l.startswith("VmHWM:")).split()[1])


def run_clients(peers, argv, env, work, count):
    """Starts `count` connects together (through a Gate when more than one); returns the
    Client of each once all have ended."""
    clients, gate = [], Gate(work) if count > 1 else None
    try:
        for i in range(count):
            clients.append(Client(peers, gate.argv(argv) if gate else argv, env,
                                  os.path.join(work, f"connect-{i}.stderr")))
        if gate:
            t0 = gate.release(count)
            for c in clients:
                c.t0 = t0
        with selectors.DefaultSelector() as sel:
            for c in clients:
                sel.register(c.p.stdout, selectors.EVENT_READ, c)
            deadline = time.monotonic() + START_TIMEOUT
            waiting = count
            while waiting:
                ready = sel.select(deadline - time.monotonic())
                if not ready:
                    raise RuntimeError(f"{waiting} of {count} connects had no first byte "
                                       f"within {START_TIMEOUT} s")
                for key, _ in ready:
                    if key.data.take():
                        sel.unregister(key.fileobj)
                        waiting -= 1
        for c in clients:
            c.cpu = c.finish()
        return clients
    finally:
        if gate:
            gate.close()
        for c in clients:
            peers.stop(c.p)


class Scenarios:
    """The connect command line and environment of each (delay, cache, proxy)."""
    def __init__(self, corvish, work, endpoints, proxy_url, cache_var):
        self.work, self.endpoints = work, endpoints
        self.proxy_url, self.cache_var = proxy_url, cache_var
        self.argv = [corvish, "connect", "--region-id", REGION, "--instance-id", INSTANCE,
                     "--config-file", f"{work}/cred"]
        self.primed = set()

    def home(self, delay, cache, proxy):
        return os.path.join(self.work, "homes", f"{delay}-{cache}-{proxy}")

    def env(self, delay, cache, proxy):
        """HOME and the cache folder are the scenario's own: cleared before a cold start and
        kept between warm ones (after one start that fills them)."""
        home = self.home(delay, cache, proxy)
        if cache == "cold":
            shutil.rmtree(home, ignore_errors=True)
        os.makedirs(os.path.join(home, ".cache"), exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
        env.update({"CORVISH_ENDPOINT": self.endpoints[delay], "SSL_CERT_FILE":
                    f"{self.work}/ca.pem", "HOME": home,
                    self.cache_var: os.path.join(home, ".cache")})
        if proxy == "env":
            env["HTTPS_PROXY"] = self.proxy_url
        if proxy == "bundle":
            env["SSL_CERT_FILE"] = f"{self.work}/bundle.pem"
        if proxy in ("bypass", "bundle"):
            # A proxy is named, so the system is not asked, and bypassed for both hosts: the
            # tunnel's by "*", the API calls' by their host as the endpoint names it.
            env["HTTPS_PROXY"] = "http://127.0.0.1:1"
            env["NO_PROXY"] = f"*,{self.endpoints[delay]}"
        return env

    def prime(self, peers, key):
        """One start left out of the figures: it brings the programs and libraries into the
        page cache and, for a warm scenario, fills its cache folder."""
        if key not in self.primed:
            run_clients(peers, self.argv, self.env(*key), self.work, 1)
            self.primed.add(key)


FLOOR_HANDSHAKES = (0, 1, 3)  # none: process start; 3: as many as a start of connect makes


def build_floor(work):
    """bench/tls_floor.c compiled into `work`; None (and a note) when it cannot be."""
    cc = shutil.which("cc")
    exe = os.path.join(work, "tls_floor")
    if cc and subprocess.run([cc, "-O2", "-o", exe, os.path.join(HERE, "tls_floor.c"), "-lssl",
                              "-lcrypto"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode == 0:
        return exe
    log("no C compiler or OpenSSL headers: the TLS floor is left out")
    return None


def measure_floor(a, peers, exe, work, endpoint):
    """CPU ms of the bare client per handshake count, against the 0 ms service."""
    port = endpoint.rsplit(":", 1)[1]
    runs = {n: [] for n in FLOOR_HANDSHAKES}
    for run in range(a.runs):
        for n in rotate(list(runs), run):
            p = peers.start([exe, port, str(n), f"{work}/ca.pem"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
            ru = wait_rusage(p, START_TIMEOUT)
            if p.returncode != 0:
                raise RuntimeError(f"tls_floor failed: {p.stderr.read().decode(errors='replace')}")
            runs[n].append((ru.ru_utime + ru.ru_stime) * 1000)
    return {n: med(v) for n, v in runs.items()}


def cpu_count():
    return os.cpu_count() or 1


def harness_cpu(pids):
    """CPU seconds so far of this script and the peers it started (relays, stand-ins, target,
    proxy): what a batch costs besides the connects themselves."""
    own = os.times()
    return own.user + own.system + sum(proc_cpu(pid) for pid in pids)


def measure(a, peers, sc):
    harness = [p.pid for p in peers.procs]  # the peers; every client comes after them
    singles = {k: [] for k in SINGLE if (k[2] != "env" or sc.proxy_url) and
               (k[2] != "bundle" or os.path.exists(f"{sc.work}/bundle.pem"))}
    batches = {k: [] for k in BATCH if a.clients and (k[1] == "system" or sc.proxy_url)}
    for run in range(a.runs):
        for key in rotate(list(singles), run):
            sc.prime(peers, key)
            c = run_clients(peers, sc.argv, sc.env(*key), sc.work, 1)[0]
            singles[key].append({"ms": c.first * 1000, "cpu_ms": c.cpu * 1000,
                                 "rss_kib": c.rss_kib})
        log(f"single run {run + 1}/{a.runs}: " + ", ".join(
            f"{d}/{cache}/{proxy} {v[-1]['ms']:.0f}" for (d, cache, proxy), v in singles.items())
            + " ms")
    for run in range(a.runs if a.clients else 0):
        for key in rotate(list(batches), run):
            d, proxy = key
            cpu_before = harness_cpu(harness)
            cs = run_clients(peers, sc.argv, sc.env(d, "cold", proxy), sc.work, a.clients)
            batches[key].append({"harness_cpu_ms": (harness_cpu(harness) - cpu_before) * 1000,
                                 "last_ms": max(c.first for c in cs) * 1000,
                                 "median_ms": med([c.first for c in cs]) * 1000,
                                 "cpu_ms": sum(c.cpu for c in cs) * 1000 / len(cs)})
        log(f"{a.clients} at once, run {run + 1}/{a.runs}: " + ", ".join(
            f"{d}/{proxy} {v[-1]['last_ms']:.0f}" for (d, proxy), v in batches.items()) + " ms")
    return singles, batches


# ---------------------------------------------------------------------------------------
# The report.

def summarise(singles, batches, clients):
    def ms_at(d, cache, proxy):
        runs = singles.get((d, cache, proxy))
        return med([r["ms"] for r in runs]) if runs else None

    def round_trips(ms, d, base_d, cache, proxy):
        """Round trips of the added delay between base_d and d (None where not measured)."""
        base = ms_at(base_d, cache, proxy)
        return (ms - base) / (2 * (d - base_d)) if d > base_d and base is not None else None

    rows = []
    for (d, cache, proxy), runs in singles.items():
        ms = ms_at(d, cache, proxy)
        rows.append({"delay": d, "cache": cache, "proxy": proxy, "ms": ms,
                     "ms_range": (min(r["ms"] for r in runs), max(r["ms"] for r in runs)),
                     "round_trips": round_trips(ms, d, 0, cache, proxy),
                     # Less sensitive to the noise of the start itself on a loaded machine.
                     "round_trips_from_25": round_trips(ms, d, 25, cache, proxy),
                     "cpu_ms": med([r["cpu_ms"] for r in runs]),
                     "rss_mib": max(r["rss_kib"] for r in runs) / 1024})
    many = []
    for (d, proxy), runs in batches.items():
        single = singles[(d, "cold", proxy)]
        single_cpu = med([r["cpu_ms"] for r in single])
        single_ms = med([r["ms"] for r in single])
        bound = clients * single_cpu / cpu_count() + single_ms
        last = med([r["last_ms"] for r in runs])
        many.append({"delay": d, "proxy": proxy, "last_ms": last,
                     "median_ms": med([r["median_ms"] for r in runs]),
                     "cpu_ms": med([r["cpu_ms"] for r in runs]), "single_ms": single_ms,
                     "harness_cpu_ms": med([r["harness_cpu_ms"] for r in runs]),
                     "single_cpu_ms": single_cpu, "bound_ms": bound, "ratio": last / bound})
    return rows, many


PROXY_NAMES = {"system": "none named (system lookup)", "env": "HTTPS_PROXY (tinyproxy)",
               "bypass": "bypassed by NO_PROXY (no lookup)",
               "bundle": "bypassed, roots: the system's bundle"}


def print_report(rep):
    print(f"\n{rep['build_type']} build, {rep['runs']} runs each, medians; {rep['cores']} cores, "
          f"load average {rep['load_before']:.2f} before, {rep['load_after']:.2f} after\n")
    def fixed(x):
        return "-" if x is None else f"{x:.2f}"

    print("| one way | cache | proxy | start to first byte ms | range ms | round trips "
          "| round trips from 25 ms | CPU ms | peak RSS MiB |")
    print("|---:|---|---|---:|---|---:|---:|---:|---:|")
    for r in rep["single"]:
        print(f"| {r['delay']} ms | {r['cache']} | {PROXY_NAMES[r['proxy']]} | {r['ms']:.1f} | "
              f"{r['ms_range'][0]:.1f}-{r['ms_range'][1]:.1f} | {fixed(r['round_trips'])} | "
              f"{fixed(r['round_trips_from_25'])} | {r['cpu_ms']:.1f} | {r['rss_mib']:.1f} |")
    if rep.get("floor"):
        f = rep["floor"]
        print(f"\nThe floor: a bare C client on the system's OpenSSL (bench/tls_floor.c: one "
              f"thread, one SSL_CTX, nothing sent) against the 0 ms service, CPU ms: start "
              f"alone {f[0]:.1f}, one TLS handshake {f[1]:.1f}, three {f[3]:.1f} (a start of "
              f"connect makes three: two to the service, one to the gateway)")
    if not rep["many"]:
        return
    print(f"\n{rep['clients']} at once (cold): when the last reaches its first byte, next to the "
          f"bound {rep['clients']} x single CPU / {rep['cores']} cores + single start; all are "
          f"released at once from a waiting shell; the CPU this script and its peers (relays, "
          f"stand-in, target, proxy) spent meanwhile is there for context\n")
    print("| one way | proxy | last ms | median ms | CPU ms each | single ms | single CPU ms "
          "| bound ms | last / bound | harness CPU ms |")
    print("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for m in rep["many"]:
        print(f"| {m['delay']} ms | {PROXY_NAMES[m['proxy']]} | {m['last_ms']:.0f} | "
              f"{m['median_ms']:.0f} | {m['cpu_ms']:.1f} | {m['single_ms']:.1f} | "
              f"{m['single_cpu_ms']:.1f} | {m['bound_ms']:.0f} | {m['ratio']:.2f} | "
              f"{m['harness_cpu_ms']:.0f} |")


# ---------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default=default_build())
    ap.add_argument("--runs", type=int, default=10, help="runs per figure (default 10)")
    ap.add_argument("--clients", type=int, default=CLIENTS,
                    help=f"connects started together (default {CLIENTS}; 0 leaves it out)")
    ap.add_argument("--cache-var", default="XDG_CACHE_HOME",
                    help="environment variable naming the cache folder, set per scenario "
                    "(default XDG_CACHE_HOME; HOME is set as well)")
    ap.add_argument("--json", help="also write every run's figures here")
    a = ap.parse_args()
    if a.runs < 1 or a.clients < 0:
        sys.exit("--runs must be at least 1 and --clients at least 0")
    build = os.path.abspath(a.build)
    corvish, standin, kind = optimised_build(build)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit("stopped"))
    peers = Peers()
    work = tempfile.mkdtemp(prefix="corvish-latency-",
                            dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    report = {"build": build, "build_type": kind, "runs": a.runs, "clients": a.clients,
              "cores": cpu_count(), "load_before": os.getloadavg()[0]}
    try:
        make_cert(work)
        with open(f"{work}/cred", "w") as f:
            f.write('accesskeyid = "BENCHKEY"\naccesskeysecret = "bench-secret"\n')
        with open(f"{work}/banner", "wb") as f:
            f.write(BANNER)
        if os.path.exists(SYSTEM_BUNDLE):
            with open(f"{work}/bundle.pem", "wb") as out:
                for part in (SYSTEM_BUNDLE, f"{work}/ca.pem"):
                    with open(part, "rb") as f:
                        out.write(f.read())
        else:
            log(f"no {SYSTEM_BUNDLE}: the row with the system's roots is left out")
        target_port = free_port()
        peers.start([sys.executable, TARGET, "--port", str(target_port),
                     "--banner", f"{work}/banner"])
        wait_listening(target_port)
        endpoints = {d: start_world(peers, standin, work, target_port, d) for d in DELAYS}
        sc = Scenarios(corvish, work, endpoints, start_proxy(peers, work), a.cache_var)
        singles, batches = measure(a, peers, sc)
        floor_exe = build_floor(work)
        if floor_exe:
            report["floor"] = measure_floor(a, peers, floor_exe, work, endpoints[0])
    finally:
        peers.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    report["load_after"] = os.getloadavg()[0]
    report["single"], report["many"] = summarise(singles, batches, a.clients)
    print_report(report)
    if a.json:
        report["single_runs"] = [{"key": k, "runs": v} for k, v in singles.items()]
        report["many_runs"] = [{"key": k, "runs": v} for k, v in batches.items()]
        with open(a.json, "w") as f:
            json.dump(report, f, indent=1)


if __name__ == "__main__":
    try:
        if sys.argv[1:2] == ["relay"]:
            relay_main(sys.argv[2:])
        else:
            main()
    except KeyboardInterrupt:
        sys.exit("interrupted")
