#!/usr/bin/python3
"""Times `corvish connect` against the stand-in cloud on loopback.

  1. start of `corvish connect` -> open tunnel (the sshd banner arrives), median of N runs;
  2. ssh copy throughput through the tunnel next to ssh over plain TCP, both directions.

Usage: bench/connect_e2e.py [BUILD_DIR] [--runs N] [--mib M]
Starts and stops its own sshd and stand-in; needs a built corvish and corvish-standin.
"""
import argparse, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def wait_port(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on {port}")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build", "default"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--mib", type=int, default=256)
    a = ap.parse_args()
    corvish = os.path.abspath(os.path.join(a.build, "src/app/corvish"))
    standin = os.path.abspath(os.path.join(a.build, "tools/corvish-standin/corvish-standin"))
    work = tempfile.mkdtemp(prefix="corvish-bench-")
    procs = []
    try:
        for k in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{work}/{k}"], check=True)
        shutil.copy(f"{work}/user_key.pub", f"{work}/authorized_keys")
        if os.geteuid() == 0:
            os.makedirs("/run/sshd", exist_ok=True)
        sshd_port, api_port, gw_port = free_port(), free_port(), free_port()
        procs.append(subprocess.Popen(
            ["/usr/sbin/sshd", "-D", "-e", "-p", str(sshd_port), "-h", f"{work}/host_key",
             "-o", "ListenAddress=127.0.0.1", "-o", f"AuthorizedKeysFile={work}/authorized_keys",
             "-o", "StrictModes=no", "-o", "UsePAM=no", "-o", "PasswordAuthentication=no",
             "-o", "PidFile=none"], stderr=subprocess.DEVNULL))
        procs.append(subprocess.Popen(
            [standin, "--api-port", str(api_port), "--gateway-port", str(gw_port),
             "--target", f"127.0.0.1:{sshd_port}", "--access-key-id", "BENCHKEY",
             "--access-key-secret", "bench-secret", "--instance-id", "orra-bench",
             "--ca-out", f"{work}/ca.pem"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for p in (sshd_port, api_port, gw_port):
            wait_port(p)
        with open(f"{work}/cred", "w") as f:
            f.write('accesskeyid = "BENCHKEY"\naccesskeysecret = "bench-secret"\n')
        env = dict(os.environ, CORVISH_ENDPOINT=f"127.0.0.1:{api_port}", SSL_CERT_FILE=f"{work}/ca.pem")
        for v in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(v, None)
        connect = [corvish, "connect", "--instance-id=orra-bench", "--region-id=xx-bench-1",
                   f"--config-file={work}/cred"]

        times = []
        for _ in range(a.runs):
            t0 = time.perf_counter()
            p = subprocess.Popen(connect, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, env=env)
            seen = b""
            while b"SSH-2.0-" not in seen:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    sys.exit("connect ended before the tunnel opened")
                seen += chunk
            times.append(time.perf_counter() - t0)
            p.stdin.close()
            p.wait(10)
        print(f"connect -> open tunnel: median {statistics.median(times)*1000:.1f} ms "
              f"(min {min(times)*1000:.1f}, max {max(times)*1000:.1f}, {a.runs} runs)")

        data = f"{work}/data.bin"
        with open(data, "wb") as f:
            for _ in range(a.mib):
                f.write(os.urandom(1 << 20))
        common = ["ssh", "-i", f"{work}/user_key", "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                  "-o", "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no",
                  "-o", "LogLevel=ERROR", "-o", "User=" + subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()]
        routes = {
            "plain TCP": common + ["-p", str(sshd_port), "127.0.0.1"],
            "tunnel   ": common + ["-o", "ProxyCommand=" + " ".join(connect), "orra-bench"],
        }
        def best_of(n, argv, stdin=None, stdout=None):
            best = None
            for _ in range(n):
                fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
                fout = open(stdout, "wb") if stdout else subprocess.DEVNULL
                t0 = time.perf_counter()
                subprocess.run(argv, stdin=fin, stdout=fout, env=env, check=True)
                dt = time.perf_counter() - t0
                best = dt if best is None else min(best, dt)
            return best

        for name, argv in routes.items():
            login = best_of(3, argv + ["true"])
            print(f"ssh login {name}: {login*1000:.0f} ms (best of 3)")
            for direction, cmd, stdin, stdout in (
                    ("upload  ", "cat > /dev/null", data, None),
                    ("download", f"cat {data}", None, "/dev/null")):
                best = best_of(3, argv + [cmd], stdin, stdout)
                print(f"ssh {direction} {name}: {a.mib / max(best - login, 1e-3):7.1f} MiB/s "
                      f"({a.mib} MiB in {best:.2f} s, best of 3, login time taken off)")
    finally:
        for p in procs:
            p.send_signal(signal.SIGTERM)
            p.wait(5)
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
