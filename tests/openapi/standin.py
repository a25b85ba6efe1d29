#!/usr/bin/python3
"""A local HTTPS stand-in of a cloud API for the client core's tests.

It checks each request's signature on its own (hashlib/hmac here, nothing from the
project), records every request as one JSON line, and answers from a script that the
test rewrites between calls.

  standin.py PORT CERT KEY KEYS_JSON SCRIPT_JSON RECORDS_JSONL

KEYS_JSON:   {"access_keys": {"id": "secret"}, "sts_tokens": {"id": "token"},
              "bearer_tokens": ["t"]}
SCRIPT_JSON: {"id": N, "responses": [R, ...]}; the responses are used in order and the
             last one repeats. A new id starts the list again. R may hold
             status, headers, body (text), json (any value), stall (seconds before the
             answer), drop (close without an answer; an HTTP client may then resend on a
             fresh connection), garbage (a reply that is not HTTP), enforce (default true: a request
             whose signature does not check out gets a 400 error answer instead).
"""

import base64
import hashlib
import hmac
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, CERT, KEY, KEYS_PATH, SCRIPT_PATH, RECORDS_PATH = sys.argv[1:7]

ACCESS_KEYS, STS_TOKENS, BEARER_TOKENS = {}, {}, set()


def load_keys():
    # Read per request, so a test can register a key (an RSA one, say) while we run.
    global ACCESS_KEYS, STS_TOKENS, BEARER_TOKENS
    with open(KEYS_PATH, encoding="utf-8") as f:
        keys = json.load(f)
    ACCESS_KEYS = keys.get("access_keys", {})
    STS_TOKENS = keys.get("sts_tokens", {})
    BEARER_TOKENS = set(keys.get("bearer_tokens", []))

lock = threading.Lock()
script_state = {"id": None, "next": 0}


# ---- encodings -------------------------------------------------------------

def query_escape(s):
    # Letters, digits, - _ . ~ stay; a space becomes "+"; every other byte %XX.
    return urllib.parse.quote_plus(s, safe="-_.~")


def percent_encode(s):
    return urllib.parse.quote(s, safe="-_.~")


def rfc3986_fixups(s):
    return s.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")


def byte_sorted(keys):
    return sorted(keys, key=lambda k: k.encode("utf-8"))


# ---- signature-v3 ----------------------------------------------------------

def v3_hash(data, alg):
    if alg in ("HVN3-HMAC-SHA256", "HVN3-RSA-SHA256"):
        return hashlib.sha256(data).digest()
    if alg == "HVN3-HMAC-SM3":
        return hashlib.new("sm3", data).digest()
    return b""


def v3_sign(secret, source, alg):
    if alg == "HVN3-HMAC-SHA256":
        return hmac.new(secret.encode(), source.encode(), hashlib.sha256).digest()
    if alg == "HVN3-HMAC-SM3":
        return hmac.new(secret.encode(), source.encode(), lambda: hashlib.new("sm3")).digest()
    if alg == "HVN3-RSA-SHA256":
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import padding
        body = "".join(line for line in secret.splitlines() if not line.startswith("-----"))
        key = serialization.load_der_private_key(base64.b64decode(body), password=None)
        return key.sign(source.encode(), padding.PKCS1v15(), hashes.SHA256())
    return b""


def v3_expected(method, path, query_pairs, headers, alg, payload, ak, secret):
    uri = rfc3986_fixups(path or "/")
    qs = ""
    qmap = dict(query_pairs)
    for k in byte_sorted(qmap):
        qs += "&" + k + "="
        if qmap[k]:
            qs += query_escape(qmap[k])
    qs = rfc3986_fixups(qs).lstrip("&")
    groups = {}
    for name, value in headers:
        low = name.lower()
        if low.startswith("x-hvn-") or low in ("host", "content-type"):
            groups.setdefault(low, []).append(value.strip())
    names = byte_sorted(groups)
    canon_headers = "".join(n + ":" + ",".join(byte_sorted(groups[n])) + "\n" for n in names)
    signed = ";".join(names)
    canonical = "\n".join([method, uri, qs, canon_headers, signed, payload])
    to_sign = alg + "\n" + v3_hash(canonical.encode(), alg).hex()
    sig = v3_sign(secret, to_sign, alg).hex()
    return "%s Credential=%s,SignedHeaders=%s,Signature=%s" % (alg, ak, signed, sig)


def check_v3(method, path, query_pairs, headers, body, hdr):
    auth = hdr.get("authorization", "")
    alg = auth.split(" ", 1)[0]
    if v3_hash(body, alg).hex() != hdr.get("x-hvn-content-sha256"):
        return False, "x-hvn-content-sha256 does not match the body"
    try:
        ak = auth.split("Credential=", 1)[1].split(",", 1)[0]
    except IndexError:
        return False, "no Credential in Authorization"
    if ak not in ACCESS_KEYS:
        return False, "unknown access key " + ak
    token_problem = check_token(ak, hdr.get("x-hvn-security-token"))
    if token_problem:
        return False, token_problem
    want = v3_expected(method, path, query_pairs, headers, alg, hdr["x-hvn-content-sha256"], ak,
                       ACCESS_KEYS[ak])
    if want != auth:
        return False, "Authorization mismatch: want " + want
    return True, ""


def check_token(ak, token):
    if ak in STS_TOKENS and token != STS_TOKENS[ak]:
        return "security token missing or wrong"
    if ak not in STS_TOKENS and token is not None:
        return "unexpected security token"
    return ""


# ---- ROA -------------------------------------------------------------------

def check_roa(method, path, query_pairs, headers, hdr):
    auth = hdr["authorization"][4:]
    ak, _, sig = auth.partition(":")
    if ak not in ACCESS_KEYS:
        return False, "unknown access key " + ak
    token = hdr.get("x-hvn-security-token")
    token_problem = check_token(ak, token)
    if token_problem:
        return False, token_problem
    if token is not None and hdr.get("x-hvn-accesskey-id") != ak:
        return False, "x-hvn-accesskey-id missing or wrong"
    hvn = {}
    for name, value in headers:
        if name.lower().startswith("x-hvn-"):
            hvn[name.lower()] = value
    canon = "".join(n + ":" + hvn[n] + "\n" for n in byte_sorted(hvn))
    resource = ""
    qmap = dict(query_pairs)
    for k in byte_sorted(qmap):
        resource += "&" + k + ("=" + qmap[k] if qmap[k] else "")
    resource = path + ("?" + resource.lstrip("&") if resource else "")
    to_sign = "\n".join([method, hdr.get("accept", ""), hdr.get("content-md5", ""),
                         hdr.get("content-type", ""), hdr.get("date", "")]) + "\n" + canon + resource
    want = base64.b64encode(hmac.new(ACCESS_KEYS[ak].encode(), to_sign.encode(),
                                     hashlib.sha1).digest()).decode()
    if want != sig:
        return False, "ROA signature mismatch over " + json.dumps(to_sign)
    return True, ""


# ---- RPC -------------------------------------------------------------------

def check_rpc(method, query_pairs, body, hdr):
    params = dict(query_pairs)
    sig = params.pop("Signature")
    if hdr.get("content-type", "").startswith("application/x-www-form-urlencoded"):
        params.update(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))
    ak = params.get("AccessKeyId", "")
    if ak not in ACCESS_KEYS:
        return False, "unknown access key " + ak
    token_problem = check_token(ak, dict(query_pairs).get("SecurityToken"))
    if token_problem:
        return False, token_problem
    joined = "&".join(percent_encode(k) + "=" + percent_encode(params[k])
                      for k in byte_sorted(params))
    to_sign = method + "&%2F&" + percent_encode(joined)
    want = base64.b64encode(hmac.new((ACCESS_KEYS[ak] + "&").encode(), to_sign.encode(),
                                     hashlib.sha1).digest()).decode()
    if want != sig:
        return False, "RPC signature mismatch over " + to_sign
    return True, ""


def verify(method, path, query_pairs, headers, body, hdr):
    auth = hdr.get("authorization", "")
    if "x-hvn-bearer-token" in hdr:
        ok = hdr["x-hvn-bearer-token"] in BEARER_TOKENS
        return "bearer", ok, "" if ok else "unknown bearer token"
    if auth.startswith("HVN3-") or "x-hvn-content-sha256" in hdr and auth:
        return ("v3",) + check_v3(method, path, query_pairs, headers, body, hdr)
    if auth.startswith("hvn "):
        return ("roa",) + check_roa(method, path, query_pairs, headers, hdr)
    if "Signature" in dict(query_pairs):
        return ("rpc",) + check_rpc(method, query_pairs, body, hdr)
    return "none", True, ""


# ---- the service -----------------------------------------------------------

def next_response():
    try:
        with open(SCRIPT_PATH, encoding="utf-8") as f:
            script = json.load(f)
    except (OSError, ValueError):
        script = {"id": None, "responses": []}
    responses = script.get("responses") or [{"status": 200, "json": {"ok": True}}]
    with lock:
        if script.get("id") != script_state["id"]:
            script_state["id"] = script.get("id")
            script_state["next"] = 0
        n = script_state["next"]
        script_state["next"] += 1
    return responses[min(n, len(responses) - 1)], n


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("standin: " + (fmt % args) + "\n")

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def handle_any(self):
        with lock:
            load_keys()
        body = self.read_body()
        path, _, raw_query = self.path.partition("?")
        query_pairs = urllib.parse.parse_qsl(raw_query, keep_blank_values=True)
        headers = list(self.headers.items())
        hdr = {k.lower(): v for k, v in reversed(headers)}
        try:
            style, ok, reason = verify(self.command, path, query_pairs, headers, body, hdr)
        except Exception as e:  # a malformed request must not kill the stand-in
            style, ok, reason = "broken", False, repr(e)
        response, number = next_response()
        record = {
            "n": number, "method": self.command, "path": path, "raw_query": raw_query,
            "query": dict(query_pairs), "headers": headers,
            "body": base64.b64encode(body).decode(),
            "auth": {"style": style, "ok": ok, "reason": reason},
        }
        with lock, open(RECORDS_PATH, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        if not ok and response.get("enforce", True):
            response = {"status": 400, "json": {"Code": "IncompleteSignature", "Message": reason,
                                                "RequestId": "standin-%d" % number}}
        if response.get("stall"):
            time.sleep(float(response["stall"]))
        if response.get("drop"):
            self.close_connection = True
            return
        if response.get("garbage"):
            self.wfile.write(b"garbage\r\n\r\n")
            self.close_connection = True
            return
        status = int(response.get("status", 200))
        out = b""
        if "json" in response:
            out = json.dumps(response["json"]).encode()
        elif "body" in response:
            out = response["body"].encode()
        self.send_response(status)
        resp_headers = response.get("headers", {})
        if "json" in response and "content-type" not in {k.lower() for k in resp_headers}:
            self.send_header("Content-Type", "application/json;charset=utf-8")
        for k, v in resp_headers.items():
            self.send_header(k, v)
        self.send_header("x-standin-request", str(number))
        if status != 204 and status >= 200:
            self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        if status != 204:
            self.wfile.write(out)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", int(PORT)), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(CERT, KEY)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
