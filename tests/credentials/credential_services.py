#!/usr/bin/python3
"""Loopback stand-ins of the two services the refreshing credentials talk to.

  --service sts       HTTPS security token service: AssumeRole (HMAC-SHA1 signed with
                      the access key secret + "&") and GenerateSessionAccessKey
                      (SHA256withRSA, checked with `openssl dgst -verify`). The RPC
                      signature is recomputed here from the query, independently of the
                      client, and a mismatch is answered with 400.
  --service metadata  HTTP instance metadata: the role name at the base path, the role's
                      keys below it.

Every request is appended to --log as one JSON line. --control names a JSON file read at
each request: {"mode": ..., "expiration": ...}; modes other than "ok" misbehave on purpose.
"""
import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import re
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

BASE = "/latest/meta-data/pym/security-credentials/"
ROLE = "the-role"

args = None
lock = threading.Lock()
count = 0


def control():
    try:
        with open(args.control) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def rfc3986(s):
    return urllib.parse.quote(s, safe="~")


def string_to_sign(method, params):
    pairs = sorted((k, v) for k, v in params.items() if k != "Signature")
    canonical = "&".join(rfc3986(k) + "=" + rfc3986(v) for k, v in pairs)
    return method + "&%2F&" + rfc3986(canonical)


def verify_rsa(public_key_path, data, signature_b64):
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "data"), "wb") as f:
            f.write(data.encode())
        with open(os.path.join(d, "sig"), "wb") as f:
            f.write(base64.b64decode(signature_b64))
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", public_key_path,
                            "-signature", os.path.join(d, "sig"), os.path.join(d, "data")],
                           capture_output=True)
        return r.returncode == 0


def check_sts(params, headers):
    """The reason the request is refused, or None."""
    action = params.get("Action")
    expected = {"Format": "JSON", "SignatureVersion": "1.0", "Version": "2015-04-01"}
    if action == "AssumeRole":
        expected["SignatureMethod"] = "HMAC-SHA1"
    elif action == "GenerateSessionAccessKey":
        expected.update(SignatureMethod="SHA256withRSA", SignatureType="PRIVATEKEY")
    else:
        return "unknown Action"
    for k, v in expected.items():
        if params.get(k) != v:
            return "bad " + k
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", params.get("Timestamp", "")):
        return "bad Timestamp"
    if not re.fullmatch(r"[0-9a-f]{12}2[0-9a-f]{3}[89ab][0-9a-f]{15}", params.get("SignatureNonce", "")):
        return "bad SignatureNonce"
    if headers.get("Accept-Encoding") != "identity":
        return "bad Accept-Encoding"
    sts = string_to_sign("GET", params)
    key_id = params.get("AccessKeyId", "")
    if action == "AssumeRole":
        secret = dict(s.split("=", 1) for s in args.secret).get(key_id)
        if secret is None:
            return "unknown AccessKeyId"
        want = base64.b64encode(hmac.new((secret + "&").encode(), sts.encode(), hashlib.sha1).digest()).decode()
        if not hmac.compare_digest(want, params.get("Signature", "")):
            return "signature mismatch"
    else:
        pub = dict(s.split("=", 1) for s in args.public_key).get(key_id)
        if pub is None:
            return "unknown PublicKeyId"
        if not verify_rsa(pub, sts, params.get("Signature", "")):
            return "signature mismatch"
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        global count
        url = urllib.parse.urlsplit(self.path)
        params = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        headers = dict(self.headers.items())
        ctl = control()
        mode = ctl.get("mode", "ok")
        expiration = ctl.get("expiration", "2030-01-01T00:00:00Z")
        with lock:
            count += 1
            n = count
            with open(args.log, "a") as f:
                f.write(json.dumps({"n": n, "path": url.path, "params": params,
                                    "host": self.headers.get("Host")}) + "\n")
        if mode == "stall":
            time.sleep(30)
            return
        if args.service == "sts":
            self.sts(n, params, headers, mode, expiration)
        else:
            self.metadata(n, url.path, mode, expiration)

    def sts(self, n, params, headers, mode, expiration):
        refused = check_sts(params, headers)
        if refused:
            self.reply(400, json.dumps({"Code": "SignatureDoesNotMatch", "Message": refused}))
            return
        if mode == "403":
            self.reply(403, '{"Code":"NoPermission","Message":"You are not authorized"}')
            return
        if mode == "badjson":
            self.reply(200, '{"Credentials": {"AccessKeyId": ')
            return
        if mode == "noenvelope":
            self.reply(200, '{"RequestId": "r-%d"}' % n)
            return
        if params["Action"] == "AssumeRole":
            keys = {"AccessKeyId": "STS.id-%d" % n, "AccessKeySecret": "sts-secret-%d" % n,
                    "SecurityToken": "sts-token-%d" % n, "Expiration": expiration}
            if mode == "emptytoken":
                keys["SecurityToken"] = ""
            self.reply(200, json.dumps({"RequestId": "r-%d" % n, "Credentials": keys}))
        else:
            keys = {"SessionAccessKeyId": "TMP.id-%d" % n,
                    "SessionAccessKeySecret": "session-secret-%d" % n, "Expiration": expiration}
            if mode == "emptytoken":
                keys["SessionAccessKeyId"] = ""
            self.reply(200, json.dumps({"RequestId": "r-%d" % n, "SessionAccessKey": keys}))

    def metadata(self, n, path, mode, expiration):
        if mode == "500":
            self.reply(500, "internal error", "text/plain")
            return
        if path == BASE:
            self.reply(200, ROLE, "text/plain")
            return
        if path != BASE + ROLE:
            self.reply(404, "no such role", "text/plain")
            return
        body = {"Code": "Success", "AccessKeyId": "TLM.id-%d" % n,
                "AccessKeySecret": "tlm-secret-%d" % n, "SecurityToken": "tlm-token-%d" % n,
                "Expiration": expiration, "LastUpdated": "2020-01-01T00:00:00Z"}
        if mode == "lowercase":
            body["Code"] = "success"
        if mode == "emptytoken":
            body["SecurityToken"] = ""
        if mode == "null":
            self.reply(200, "null")
            return
        if mode == "badjson":
            self.reply(200, "{not json")
            return
        if mode == "badexpiration":
            body["Expiration"] = "tomorrow"
        self.reply(200, json.dumps(body))


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--service", choices=["sts", "metadata"], required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--control", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--secret", action="append", default=[], help="ACCESS_KEY_ID=SECRET")
    p.add_argument("--public-key", action="append", default=[], help="PUBLIC_KEY_ID=PEM_PATH")
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.service == "sts":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
