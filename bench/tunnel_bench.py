#!/usr/bin/python3
"""Side-by-side tunnel benchmark on loopback: `corvish connect` against the stand-in cloud,
next to socat with TLS on both ends (the machine's TLS limit) and a Node client on the `ws`
package (the same stdin/stdout relay with 4096-byte frames).

Rounds are interleaved (every round runs every contender once, in rotating order); the
figures are medians over rounds and ratios taken within the same round.

  bench/tunnel_bench.py [BUILD_DIR] [--mib 256] [--rounds 5] [--start-runs 20]

BUILD_DIR holds corvish and corvish-standin built Release or RelWithDebInfo (default
build/bench, else build/default). Needs socat, node and npm (ws is installed under
BUILD_DIR/node-ws on first use), sshd and ssh, openssl.
"""
import argparse, json, os, re, select, shutil, signal, socket, statistics, subprocess, sys
import tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
WS_VERSION = "8.18.0"
TOKEN = "bench-fixed-token-0123456789abcdef"
INSTANCE = "orra-bench"
MIB = 1 << 20
GIB = 1 << 30
TIMEOUT = 120  # seconds any single transfer or process may take
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------
# Processes: every peer is recorded and stopped by its pid on every way out.

class Peers:
    def __init__(self):
        self.procs = []

    def start(self, argv, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        p = subprocess.Popen(argv, **kw)
        self.procs.append(p)
        return p

    def stop(self, p):
        if p.returncode is None:
            try:
                p.terminate()
                p.wait(3)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(3)
            except ProcessLookupError:
                pass
        for f in (p.stdin, p.stdout):
            if f:
                f.close()
        if p in self.procs:
            self.procs.remove(p)

    def stop_all(self):
        for p in list(reversed(self.procs)):
            self.stop(p)


def wait_rusage(p, timeout=TIMEOUT):
    """Reaps p with its resource usage; kills it when it outlives the timeout."""
    end = time.monotonic() + timeout
    while True:
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        if pid == p.pid:
            p.returncode = os.waitstatus_to_exitcode(status)
            return ru
        if time.monotonic() > end:
            p.kill()
            pid, status, ru = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            raise RuntimeError(f"{p.args[0]} did not end within {timeout} s")
        time.sleep(0.002)


class PeakRss:
    """Samples VmHWM of a running process. Its own memory only: the maximum in rusage also
    counts the pages of the (larger) Python parent it was forked from before exec."""
    def __init__(self, pid):
        self.pid, self.kib = pid, 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def _sample(self):
        while not self.stopped.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    line = next((l for l in f if l.startswith("VmHWM:")), None)
            except OSError:
                line = None
            if line is None:  # gone, or a zombie
                return
            self.kib = max(self.kib, int(line.split()[1]))
            self.stopped.wait(0.005)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.kib


def proc_cpu(pid):
    """User+system CPU seconds of a running process (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """True when a TCP socket listens on the port (without connecting to it)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[3] == "0A" and int(parts[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


def wait_listening(port, timeout=15):
    end = time.monotonic() + timeout
    while not listening(port):
        if time.monotonic() > end:
            raise RuntimeError(f"nothing listens on {port}")
        time.sleep(0.005)


# ---------------------------------------------------------------------------------------
# The TCP target behind every gateway: a sink, a source or an echo, switched per run.
# The data path is sendfile() and large recv_into() calls, so it runs at kernel speed.

class Run:
    """What the target saw of one transfer; `probe` is sampled at the first and last byte."""
    def __init__(self, mode, nbytes, probe):
        self.mode, self.nbytes, self.probe = mode, nbytes, probe
        self.first = self.last = self.probe_first = self.probe_last = None
        self.got = 0
        self.done = threading.Event()


class Target:
    def __init__(self, data_path):
        self.data_path = data_path
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.run = Run("echo", 0, None)
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, mode, nbytes=0, probe=None):
        self.run = Run(mode, nbytes, probe)
        return self.run

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, self.run), daemon=True).start()

    def _serve(self, conn, run):
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                if run.mode == "sink":
                    buf = memoryview(bytearray(4 * MIB))
                    while True:
                        n = conn.recv_into(buf)
                        if n == 0:
                            break
                        if run.first is None:
                            run.first = time.perf_counter()
                            run.probe_first = run.probe() if run.probe else None
                        run.got += n
                        if run.got >= run.nbytes and not run.done.is_set():
                            run.last = time.perf_counter()
                            run.probe_last = run.probe() if run.probe else None
                            run.done.set()
                elif run.mode == "source":
                    with open(self.data_path, "rb") as f:
                        conn.sendfile(f, 0, run.nbytes)
                    conn.shutdown(socket.SHUT_WR)
                    conn.settimeout(TIMEOUT)
                    while conn.recv(65536):
                        pass
                else:
                    while True:
                        piece = conn.recv(65536)
                        if not piece:
                            break
                        conn.sendall(piece)
            except OSError:
                pass


# ---------------------------------------------------------------------------------------
# One transfer of one contender.

# Random data starts with this line so that the reader can tell the tunnel's bytes from the
# diagnostic lines `corvish connect` may write to stdout before the relay starts.
MARKER = b"corvish-bench-data\n"


def feed_pipe(path, pipe, nbytes):
    """Copies the file into a client's stdin pipe from this process, as an ssh client feeds
    its ProxyCommand, then closes the pipe. A client that goes away ends the copy; the run
    reports the bytes missing."""
    try:
        with open(path, "rb") as f:
            off = 0
            while off < nbytes:
                off += os.sendfile(pipe.fileno(), f.fileno(), off, nbytes - off)
    except OSError:
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def read_stdout(fd, run, deadline):
    """Reads run.nbytes of tunnel data from fd, noting the times (and probes) of the first
    and last byte."""
    buf = bytearray(MIB)
    head = b""
    while run.got < run.nbytes:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(f"stdout stalled at {run.got} of {run.nbytes} bytes")
        n = os.readv(fd, [buf])
        if n == 0:
            raise RuntimeError(f"stdout ended at {run.got} of {run.nbytes} bytes")
        if run.first is None:
            head += buf[:n]
            at = head.find(MARKER)
            if at < 0:
                if len(head) > 64 * 1024:
                    raise RuntimeError(f"no tunnel data in {head[:200]!r}")
                continue
            run.first = time.perf_counter()
            run.probe_first = run.probe() if run.probe else None
            n = len(head) - at
        run.got += n
    run.last = time.perf_counter()
    run.probe_last = run.probe() if run.probe else None


class Bench:
    def __init__(self, args, work, peers):
        self.a, self.work, self.peers = args, work, peers

    def client_env(self, extra=None):
        env = dict(os.environ)
        for v in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                  "all_proxy", "NO_PROXY", "no_proxy"):
            env.pop(v, None)
        env.update(extra or {})
        return env

    def transfer(self, c, direction, gateway_pid):
        """Runs contender c once; returns the figures of the run."""
        setup = c.get("setup")
        server = setup(direction) if setup else None
        probe = (lambda: proc_cpu(gateway_pid)) if gateway_pid else None
        errf = open(os.path.join(self.work, f"{c['name']}.stderr"), "wb")
        p = None
        try:
            if direction == "upload":
                # Upload ends when the sink behind the gateway has every byte.
                run = self.target.arm("sink", self.nbytes, probe)
                if c.get("stdin_pipe"):
                    p = self.peers.start(c["argv"], stdin=subprocess.PIPE, stderr=errf,
                                         env=c["env"])
                    threading.Thread(target=feed_pipe, args=(self.data, p.stdin, self.nbytes),
                                     daemon=True).start()
                else:
                    with open(self.data, "rb") as fin:
                        p = self.peers.start(c["argv"], stdin=fin, stderr=errf, env=c["env"])
                rss = PeakRss(p.pid)
                if not run.done.wait(TIMEOUT):
                    raise RuntimeError(f"{c['name']} upload: the sink has {run.got} "
                                       f"of {run.nbytes} bytes")
            else:
                # Download ends when this process has read every byte from the client.
                self.target.arm("source", self.nbytes)
                run = Run("read", self.nbytes, probe)
                p = self.peers.start(c["argv"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=errf, env=c["env"])
                rss = PeakRss(p.pid)
                try:
                    read_stdout(p.stdout.fileno(), run, time.monotonic() + TIMEOUT)
                except RuntimeError as e:
                    raise RuntimeError(f"{c['name']} download: {e}") from None
                p.stdin.close()
            ru = wait_rusage(p)
            rss_kib = rss.stop()
        except Exception:
            errf.close()
            with open(errf.name, "rb") as f:
                log(f.read().decode(errors="replace")[-2000:])
            raise
        finally:
            errf.close()
            if p:
                self.peers.stop(p)
            if server:
                self.peers.stop(server)
        seconds = max(run.last - run.first, 1e-6)
        gw = run.probe_last - run.probe_first if probe else None
        return {"mbps": run.nbytes / 1e6 / seconds, "seconds": seconds,
                "cpu": ru.ru_utime + ru.ru_stime, "rss_kib": rss_kib, "gw_cpu": gw}

    def first_byte(self, argv, env):
        """Start of the process to the first byte echoed back on its stdout."""
        self.target.arm("echo")
        errf = os.path.join(self.work, "first-byte.stderr")
        t0 = time.perf_counter()
        p = self.peers.start(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             stderr=open(errf, "wb"))
        try:
            # A byte no diagnostic line holds.
            os.write(p.stdin.fileno(), b"\x01")
            fd, seen = p.stdout.fileno(), b""
            while b"\x01" not in seen:
                piece = os.read(fd, 4096) if select.select([fd], [], [], 30)[0] else b""
                if not piece:
                    with open(errf, "rb") as f:
                        log(f.read().decode(errors="replace")[-2000:])
                    raise RuntimeError(f"{argv[0]}: no echo")
                seen += piece
            dt = time.perf_counter() - t0
            p.stdin.close()
            wait_rusage(p, 30)
            return dt
        finally:
            self.peers.stop(p)


# ---------------------------------------------------------------------------------------

def make_cert(work):
    def run(*argv):
        subprocess.run(argv, cwd=work, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-days", "2", "-subj", "/CN=bench-ca", "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-subj", "/CN=localhost", "-keyout", "srv.key", "-out", "srv.csr")
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "srv.pem")


def start_standin(peers, standin, work, target_port, name):
    """Starts a stand-in bridging to target_port; returns (process, api port, gateway port)."""
    p = peers.start([standin, "--api-port", "0", "--gateway-port", "0",
                     "--target", f"127.0.0.1:{target_port}", "--access-key-id", "BENCHKEY",
                     "--access-key-secret", "bench-secret", "--instance-id", INSTANCE,
                     "--token", TOKEN, "--cert", f"{work}/srv.pem", "--key", f"{work}/srv.key"],
                    stdout=subprocess.PIPE,
                    stderr=open(os.path.join(work, f"standin-{name}.log"), "wb"))
    text, fd = b"", p.stdout.fileno()
    deadline = time.monotonic() + 30
    while text.count(b"\n") < 2:
        if time.monotonic() > deadline or p.poll() is not None:
            with open(os.path.join(work, f"standin-{name}.log"), "rb") as f:
                log(f.read().decode(errors="replace")[-2000:])
            raise RuntimeError("the stand-in did not start")
        if select.select([fd], [], [], 0.5)[0]:
            text += os.read(fd, 4096)
    ports = dict(line.split("=", 1) for line in text.decode().split())
    return p, int(ports["api-port"]), int(ports["gateway-port"])


def ensure_ws(node_dir):
    if not os.path.isdir(os.path.join(node_dir, "node_modules", "ws")):
        log(f"installing ws@{WS_VERSION} into {node_dir}")
        os.makedirs(node_dir, exist_ok=True)
        subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix",
                        node_dir, f"ws@{WS_VERSION}"], check=True, timeout=300,
                       stdout=subprocess.DEVNULL)
    return os.path.join(node_dir, "node_modules")


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def rotate(items, k):
    k %= len(items)
    return items[k:] + items[:k]


def ssh_section(a, peers, work, standin, corvish, client_env, report):
    ssh_bytes = a.ssh_mib * MIB
    for k in ("host_key", "user_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{work}/{k}"],
                       check=True, timeout=60)
    shutil.copy(f"{work}/user_key.pub", f"{work}/authorized_keys")
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", exist_ok=True)
    sshd_port = free_port()
    peers.start(["/usr/sbin/sshd", "-D", "-e", "-p", str(sshd_port), "-h", f"{work}/host_key",
                 "-o", "ListenAddress=127.0.0.1",
                 "-o", f"AuthorizedKeysFile={work}/authorized_keys", "-o", "StrictModes=no", "-o", "UsePAM=no", "-o", "PasswordAuthentication=no",
                 "-o", "PidFile=none"])
    wait_listening(sshd_port)
    _, api_port, _ = start_standin(peers, standin, work, sshd_port, "sshd")
    env = client_env({"CORVISH_ENDPOINT": f"127.0.0.1:{api_port}",
                      "SSL_CERT_FILE": f"{work}/ca.pem"})
    connect = " ".join([corvish, "connect", f"--instance-id={INSTANCE}", "--region-id=xx-bench-1",
                        f"--config-file={work}/cred"])
    user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    common = ["ssh", "-i", f"{work}/user_key", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
              "-o", "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no",
              "-o", "LogLevel=ERROR", "-o", f"User={user}"]
    routes = {"tunnel": common + ["-o", f"ProxyCommand={connect}", INSTANCE],
              "plain TCP": common + ["-p", str(sshd_port), "127.0.0.1"]}
    data = f"{work}/ssh-data.bin"
    if a.ssh_mib != a.mib:
        with open(data, "wb") as f, open(f"{work}/data.bin", "rb") as src:
            f.write(src.read(ssh_bytes))
    else:
        os.link(f"{work}/data.bin", data)

    def login(argv):
        t0 = time.perf_counter()
        subprocess.run(argv + ["true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       env=env, check=True, timeout=TIMEOUT)
        return time.perf_counter() - t0

    def stamps(text):
        return [float(x) for x in re.findall(rb"\b\d{9,}\.\d{9}\b", text)]

    # The copy is timed without the login: the remote shell stamps the start (and, for the
    # upload, the end) with the same wall clock this script reads.
    def upload(argv):
        with open(data, "rb") as fin:
            r = subprocess.run(argv + ["date +%s.%N >&2; cat > /dev/null; date +%s.%N >&2"],
                               stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=env, check=True, timeout=TIMEOUT)
        t0, t1 = stamps(r.stderr)[-2:]
        return ssh_bytes / 1e6 / (t1 - t0)

    def download(argv):
        p = peers.start(argv + [f"date +%s.%N >&2; head -c {ssh_bytes} {data}"],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            run = Run("read", ssh_bytes, None)
            read_stdout(p.stdout.fileno(), run, time.monotonic() + TIMEOUT)
            end = time.time()
            err = p.stderr.read()
            wait_rusage(p)
        finally:
            peers.stop(p)
        return ssh_bytes / 1e6 / (end - stamps(err)[-1])

    figures = {r: {"login": [], "upload": [], "download": []} for r in routes}
    names = list(routes)
    for r in range(a.rounds):
        for name in rotate(names, r):
            argv = routes[name]
            figures[name]["login"].append(login(argv) * 1000)
            figures[name]["upload"].append(upload(argv))
            figures[name]["download"].append(download(argv))
        log(f"ssh round {r + 1}/{a.rounds}: " + "; ".join(
            f"{n} up {figures[n]['upload'][-1]:.0f} down {figures[n]['download'][-1]:.0f} MB/s"
            for n in names))
    out = {n: {"login_ms": med(f["login"]), "upload": med(f["upload"]),
               "download": med(f["download"])} for n, f in figures.items()}
    report["ssh"] = out


def default_build():
    """build/bench when it holds corvish, else build/default when that does."""
    builds = [os.path.join(HERE, "..", "build", b) for b in ("bench", "default")]
    return next((d for d in builds if os.path.exists(os.path.join(d, "src/app/corvish"))),
                builds[0])


def optimised_build(build):
    """corvish, the stand-in and the build type of BUILD; exits unless both are built and the
    build is optimised (Release or RelWithDebInfo)."""
    corvish = os.path.join(build, "src/app/corvish")
    standin = os.path.join(build, "tools/corvish-standin/corvish-standin")
    for b in (corvish, standin):
        if not os.access(b, os.X_OK):
            sys.exit(f"{b} is not built")
    build_type = ""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            build_type = next((l.split("=", 1)[1].strip() for l in f
                               if l.startswith("CMAKE_BUILD_TYPE:")), "")
    except OSError:
        pass
    if build_type not in ("Release", "RelWithDebInfo"):
        sys.exit(f"{build} is a '{build_type}' build: benchmark a Release or RelWithDebInfo one")
    return corvish, standin, build_type


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build", nargs="?", default=default_build())
    ap.add_argument("--mib", type=int, default=256, help="MiB per transfer (default 256)")
    ap.add_argument("--rounds", type=int, default=5, help="interleaved rounds (default 5)")
    ap.add_argument("--start-runs", type=int, default=20, help="start-to-first-byte runs")
    ap.add_argument("--ssh-mib", type=int, default=64, help="MiB per ssh copy (default 64)")
    ap.add_argument("--no-ssh", action="store_true", help="skip the ssh copies")
    ap.add_argument("--socat-buffer", type=int, default=131072, help="socat -b size")
    ap.add_argument("--node-dir", default=None, help="where ws is installed (BUILD/node-ws)")
    ap.add_argument("--only", help="comma-separated contenders to run (for a quick look)")
    ap.add_argument("--json", help="also write the figures here")
    a = ap.parse_args()
    a.ssh_mib = min(a.ssh_mib, a.mib)
    build = os.path.abspath(a.build)
    corvish, standin, build_type = optimised_build(build)
    node_modules = ensure_ws(a.node_dir or os.path.join(build, "node-ws"))

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit("stopped"))
    peers = Peers()
    work = tempfile.mkdtemp(prefix="corvish-bench-",
                            dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    report = {"mib": a.mib, "rounds": a.rounds, "build": build, "build_type": build_type}
    try:
        make_cert(work)
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            f.write(MARKER + os.urandom(MIB - len(MARKER)))
            for _ in range(a.mib - 1):
                f.write(os.urandom(MIB))
        with open(f"{work}/cred", "w") as f:
            f.write('accesskeyid = "BENCHKEY"\naccesskeysecret = "bench-secret"\n')

        bench = Bench(a, work, peers)
        bench.data, bench.nbytes = data, a.mib * MIB
        bench.target = Target(data)
        gw_proc, api_port, gw_port = start_standin(peers, standin, work, bench.target.port, "main")
        gw_pid = gw_proc.pid

        corvish_env = bench.client_env({"CORVISH_ENDPOINT": f"127.0.0.1:{api_port}",
                                        "SSL_CERT_FILE": f"{work}/ca.pem"})
        corvish_argv = [corvish, "connect", "--region-id", "xx-bench-1", "--instance-id", INSTANCE,
                        "--config-file", f"{work}/cred"]
        ws_url = f"wss://127.0.0.1:{gw_port}/proxy/localhost/22?instance={INSTANCE}"
        node_argv = ["node", os.path.join(HERE, "node-ws-client", "relay.js")]

        def node_env(read, frame):
            return bench.client_env({"NODE_PATH": node_modules, "BENCH_WS_URL": ws_url,
                                     "BENCH_TOKEN": TOKEN, "BENCH_CA": f"{work}/ca.pem",
                                     "BENCH_READ": str(read), "BENCH_FRAME": str(frame)})

        socat_port = free_port()
        sb = str(a.socat_buffer)

        def socat_server(direction):
            tls = (f"OPENSSL-LISTEN:{socat_port},reuseaddr,cert={work}/srv.pem,"
                   f"key={work}/srv.key,verify=0")
            tcp = f"TCP:127.0.0.1:{bench.target.port}"
            argv = ["socat", "-b", sb, "-u" if direction == "upload" else "-U", tls, tcp]
            p = peers.start(argv)
            wait_listening(socat_port)
            return p

        socat_client = f"OPENSSL:127.0.0.1:{socat_port},cafile={work}/ca.pem"
        contenders = [
            {"name": "corvish", "argv": corvish_argv, "env": corvish_env, "gw": True},
            {"name": "node-ws", "argv": node_argv, "env": node_env(32768, 4096), "gw": True},
            {"name": "socat-tls", "argv": None, "env": bench.client_env(), "gw": False,
             "setup": socat_server},
        ]
        if a.only:
            keep = a.only.split(",")
            contenders = [c for c in contenders if c["name"] in keep]
        socat_argv = {"upload": ["socat", "-b", sb, "-u", f"OPEN:{data},rdonly", socat_client],
                      "download": ["socat", "-b", sb, "-u", socat_client, "STDOUT"]}

        # Start to first echoed byte.
        starters = [c for c in contenders if c["name"] in ("corvish", "node-ws")]
        starts = {c["name"]: [] for c in starters}
        for i in range(a.start_runs if starters else 0):
            for c in rotate(starters, i):
                starts[c["name"]].append(bench.first_byte(c["argv"], c["env"]))
        report["first_byte_ms"] = {k: med(v) * 1000 for k, v in starts.items()}
        report["first_byte_range_ms"] = {k: (min(v) * 1000, max(v) * 1000)
                                         for k, v in starts.items() if v}
        log("first byte: " + ", ".join(f"{k} {v:.1f} ms"
                                       for k, v in report["first_byte_ms"].items()))

        runs = {d: {c["name"]: [] for c in contenders} for d in ("upload", "download")}
        for r in range(a.rounds):
            for direction in ("upload", "download"):
                for c in rotate(contenders, r):
                    if c["name"] == "socat-tls":
                        c = dict(c, argv=socat_argv[direction])
                    fig = bench.transfer(c, direction, gw_pid if c["gw"] else None)
                    runs[direction][c["name"]].append(fig)
            log(f"round {r + 1}/{a.rounds}: " + "; ".join(
                f"{d} " + ", ".join(f"{n} {runs[d][n][-1]['mbps']:.0f}" for n in runs[d])
                for d in runs) + " MB/s")
        report["runs"] = runs

        if not a.no_ssh:
            ssh_section(a, peers, work, standin, corvish, bench.client_env, report)
    finally:
        peers.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    print_report(report)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(report, f, indent=1)


def print_report(rep):
    runs = rep["runs"]
    names = list(runs["upload"])
    print(f"\n{rep['mib']} MiB per transfer, {rep['rounds']} interleaved rounds, medians "
          f"({rep['build_type']} build)\n")
    # The gateway carries one tunnel on one thread: its share of a core during the data
    # phase, and the rate that share implies at a whole core (its capacity).
    print("| direction | client | MB/s | client CPU s/GiB | client peak RSS MiB "
          "| gateway busy | gateway capacity MB/s |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for d in ("upload", "download"):
        for n in names:
            rs = runs[d][n]
            gib = rep["mib"] / 1024
            busy = [r["gw_cpu"] / r["seconds"] if r["gw_cpu"] is not None else None for r in rs]
            cap = [r["mbps"] / b if b else None for r, b in zip(rs, busy)]
            busy, cap = med(busy), med(cap)
            print(f"| {d} | {n} | {med([r['mbps'] for r in rs]):.0f} | "
                  f"{med([r['cpu'] for r in rs]) / gib:.2f} | "
                  f"{max(r['rss_kib'] for r in rs) / 1024:.1f} | "
                  f"{'-' if busy != busy else f'{busy * 100:.0f}%'} | "
                  f"{'-' if cap != cap else f'{cap:.0f}'} |")

    def ratio(d, a, b):
        if a not in runs[d] or b not in runs[d]:
            return None
        rs = [x["mbps"] / y["mbps"] for x, y in zip(runs[d][a], runs[d][b])]
        return med(rs), (min(rs), max(rs))

    def corvish(d, fn):
        rs = runs[d].get("corvish")
        return fn(rs) if rs else None

    gib = rep["mib"] / 1024

    def cpu(rs):
        per_gib = [r["cpu"] / gib for r in rs]
        return med(per_gib), (min(per_gib), max(per_gib))

    def start(name):
        if name not in rep["first_byte_ms"]:
            return None
        return rep["first_byte_ms"][name], rep.get("first_byte_range_ms", {}).get(name)
    checks = [
        ("upload vs node-ws (same round)", ratio("upload", "corvish", "node-ws"), ">=", 1.3, "x"),
        ("upload vs socat-tls", ratio("upload", "corvish", "socat-tls"), ">=", 0.7, "x"),
        ("download vs socat-tls", ratio("download", "corvish", "socat-tls"), ">=", 0.9, "x"),
        ("download vs node-ws (context)", ratio("download", "corvish", "node-ws"), None, None, "x"),
        ("upload CPU s/GiB", corvish("upload", cpu), "<=", 2.0, " s"),
        ("download CPU s/GiB", corvish("download", cpu), "<=", 2.0, " s"),
        ("peak RSS (largest of all runs)",
         corvish("upload", lambda rs: max(r["rss_kib"] for d in runs
                                          for r in runs[d]["corvish"]) / 1024), "<=", 16.0, " MiB"),
        ("start to first echoed byte", start("corvish"), "<=", 50.0, " ms"),
        ("node-ws start to first byte (context)", start("node-ws"), None, None, " ms"),
    ]
    print("\n| corvish | figure | range (rounds, runs) | target | |\n|---|---:|---|---|---|")
    for name, value, op, limit, unit in checks:
        if value is None:
            continue
        value, spread = value if isinstance(value, tuple) else (value, None)
        line = f"| {name} | {value:.2f}{unit} | "
        line += f"{spread[0]:.2f}-{spread[1]:.2f}{unit} | " if spread else "| "
        if op is None:
            print(line + "| |")
            continue
        ok = value >= limit if op == ">=" else value <= limit
        print(line + f"{op} {limit:g}{unit} | {'pass' if ok else 'FAIL'} |")
    if "ssh" in rep:
        print("\n| ssh route | login ms | upload MB/s | download MB/s |\n|---|---:|---:|---:|")
        for name, v in rep["ssh"].items():
            print(f"| {name} | {v['login_ms']:.0f} | {v['upload']:.0f} | {v['download']:.0f} |")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit("interrupted")
