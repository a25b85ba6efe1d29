#!/usr/bin/python3
"""Checks the signature-v3 Authorization of the C++ signer against a second, independent
implementation written here with hashlib and hmac only. RSA signatures are checked with
the openssl tool's verifier against a freshly generated 2048-bit key.

Usage: v3_check.py DRIVER   (DRIVER reads cases as JSON lines, prints one JSON string each)
"""
import hashlib
import hmac
import json
import os
import random
import subprocess
import sys
import tempfile

UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def query_escape(s):
    out = []
    for b in s.encode("utf-8"):
        if b in UNRESERVED:
            out.append(chr(b))
        elif b == 0x20:
            out.append("+")
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def marks(s):
    return s.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")


def byte_key(s):
    return s.encode("utf-8")


def ascii_lower(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def canonical_query(query):
    text = ""
    for k, v in sorted(query, key=lambda kv: byte_key(kv[0])):
        text += "&" + k + "="
        if v:
            text += query_escape(v)
    return marks(text).lstrip("&")


def canonical_headers(headers):
    groups = {}
    for name, value in headers:
        low = ascii_lower(name)
        if low.startswith("x-hvn-") or low in ("host", "content-type"):
            groups.setdefault(low, []).append((value or "").strip(" \t\n\v\f\r"))
    names = sorted(groups, key=byte_key)
    text = "".join(n + ":" + ",".join(sorted(groups[n], key=byte_key)) + "\n" for n in names)
    return text, names


DIGESTS = {"HVN3-HMAC-SHA256": "sha256", "HVN3-HMAC-SM3": "sm3", "HVN3-RSA-SHA256": "sha256"}


def string_to_sign(case):
    alg = case["algorithm"]
    htext, names = canonical_headers(case["headers"])
    path = case["pathname"] or "/"
    creq = "\n".join([case["method"] or "", marks(path), canonical_query(case["query"]),
                      htext, ";".join(names), case["payload"]])
    digest = hashlib.new(DIGESTS[alg], creq.encode("utf-8")).hexdigest() if alg in DIGESTS else ""
    return alg + "\n" + digest, names


def expected(case):
    sts, names = string_to_sign(case)
    alg = case["algorithm"]
    if alg == "HVN3-HMAC-SHA256":
        sig = hmac.new(case["secret"].encode(), sts.encode(), hashlib.sha256).hexdigest()
    elif alg == "HVN3-HMAC-SM3":
        sig = hmac.new(case["secret"].encode(), sts.encode(), "sm3").hexdigest()
    else:
        sig = ""
    return "%s Credential=%s,SignedHeaders=%s,Signature=%s" % (alg, case["accesskey"],
                                                               ";".join(names), sig)


PIECES = ["a", "Z", "0", "-", "_", ".", "~", " ", "+", "*", "%", "%7E", "%2F", "/", "=", "&",
          "?", "#", ":", "@", "!", "$", "'", "(", ")", ",", ";", "[", "]", "\u00e9", "\u4e2d",
          "\U0001f600", "\t", "abc", "Key", "x y"]


def word(rng, lo=0, hi=6):
    return "".join(rng.choice(PIECES) for _ in range(rng.randint(lo, hi)))


def value(rng):
    r = rng.random()
    if r < 0.1:
        return None
    if r < 0.2:
        return ""
    return word(rng, 1, 8)


def random_case(rng, i):
    method = rng.choice(["GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "", None])
    pathname = rng.choice([None, "", "/"] + ["/" + "/".join(word(rng, 1, 4) for _ in range(
        rng.randint(1, 4))) for _ in range(6)])
    query = {}
    for _ in range(rng.randint(0, 6)):
        query[word(rng, 1, 5)] = value(rng)
    headers = {"host": "orra.cn-test.example.com"}
    for _ in range(rng.randint(0, 6)):
        name = rng.choice(["x-hvn-action", "x-hvn-date", "x-hvn-signature-nonce", "x-hvn-version",
                           "x-hvn-content-sha256", "x-hvn-a", "content-type", "host", "accept",
                           "user-agent", "Authorization", "date", "x-other"])
        name = "".join(c.upper() if rng.random() < 0.3 else c for c in name)
        v = value(rng)
        if v is not None and rng.random() < 0.3:
            v = rng.choice([" ", "\t", "  "]) + v + rng.choice(["", " ", "\t "])
        headers[name] = v
    body = os.urandom(rng.randint(0, 64)) if rng.random() < 0.7 else b""
    algorithm = rng.choices(["HVN3-HMAC-SHA256", "HVN3-HMAC-SM3", "hvn3-hmac-sha256", "X"],
                            weights=[70, 25, 3, 2])[0]
    payload = hashlib.new(DIGESTS.get(algorithm, "sha256"), body).hexdigest()
    return {"method": method, "pathname": pathname, "headers": sorted(headers.items()),
            "query": sorted(query.items()), "algorithm": algorithm, "payload": payload,
            "accesskey": "AKID%d" % i, "secret": word(rng, 0, 10)}


def run_driver(driver, cases):
    text = "".join(json.dumps(c) + "\n" for c in cases)
    out = subprocess.run([driver], input=text.encode(), capture_output=True, timeout=60)
    if out.returncode != 0:
        sys.exit("driver failed: %s" % out.stderr.decode(errors="replace"))
    lines = out.stdout.decode().splitlines()
    if len(lines) != len(cases):
        sys.exit("driver gave %d answers for %d cases" % (len(lines), len(cases)))
    return [json.loads(l) for l in lines]


def check_hmac(driver):
    rng = random.Random(20211214)
    # The driver keeps headers and query in maps, so unset entries are sent as null
    # and a repeated name within one case cannot occur.
    cases = [random_case(rng, i) for i in range(400)]
    got = run_driver(driver, cases)
    failures = 0
    for case, answer in zip(cases, got):
        want = expected(case)
        if answer != want:
            failures += 1
            if failures <= 5:
                print("MISMATCH\n case: %r\n want: %r\n got:  %r" % (case, want, answer))
    print("hmac cases: %d, mismatches: %d" % (len(cases), failures))
    return failures == 0


def openssl(*args, stdin=None):
    return subprocess.run(["openssl", *args], input=stdin, capture_output=True, timeout=60)


def check_rsa(driver):
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "key.pem")
        pub = os.path.join(tmp, "pub.pem")
        r = openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key)
        if r.returncode != 0:
            sys.exit("openssl genpkey failed: %s" % r.stderr.decode())
        if openssl("pkey", "-in", key, "-pubout", "-out", pub).returncode != 0:
            sys.exit("openssl pkey failed")
        lines = open(key).read().strip().splitlines()
        body_lines = [l for l in lines if not l.startswith("-----")]
        secrets = {
            "bare, one line": "".join(body_lines),
            "bare, wrapped": "\n".join(body_lines),
            "rsa armour": "-----BEGIN RSA PRIVATE KEY-----\n" + "\n".join(body_lines) +
                          "\n-----END RSA PRIVATE KEY-----",
        }
        rng = random.Random(7)
        base = [random_case(rng, i) for i in range(4)]
        cases, labels = [], []
        for label, secret in secrets.items():
            for c in base:
                c = dict(c, algorithm="HVN3-RSA-SHA256", secret=secret)
                cases.append(c)
                labels.append(label)
        got = run_driver(driver, cases)
        ok = True
        by_request = {}
        for i, (case, label, answer) in enumerate(zip(cases, labels, got)):
            sts, names = string_to_sign(case)
            prefix = "HVN3-RSA-SHA256 Credential=%s,SignedHeaders=%s,Signature=" % (
                case["accesskey"], ";".join(names))
            sig_hex = answer[len(prefix):] if answer.startswith(prefix) else ""
            if not answer.startswith(prefix) or len(sig_hex) != 512:
                print("RSA %s: bad answer %r" % (label, answer))
                ok = False
                continue
            msg, sig = os.path.join(tmp, "msg%d" % i), os.path.join(tmp, "sig%d" % i)
            open(msg, "wb").write(sts.encode())
            open(sig, "wb").write(bytes.fromhex(sig_hex))
            r = openssl("dgst", "-sha256", "-verify", pub, "-signature", sig, msg)
            if r.returncode != 0 or b"Verified OK" not in r.stdout:
                print("RSA %s: openssl did not verify: %s" % (label, r.stdout + r.stderr))
                ok = False
            # PKCS#1 v1.5 is deterministic: every form of the key gives the same bytes.
            by_request.setdefault(case["accesskey"], set()).add(sig_hex)
        if any(len(s) != 1 for s in by_request.values()):
            print("RSA: key forms gave different signatures")
            ok = False
        print("rsa cases: %d, %s" % (len(cases), "all verified" if ok else "FAILED"))
        return ok


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ok = check_hmac(sys.argv[1])
    ok = check_rsa(sys.argv[1]) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
