#!/usr/bin/python3
"""A websocket gateway on loopback for the tunnel tests.

Every event goes to --log as one JSON object per line (request headers, frames read,
messages, the close); --ready is created once the port listens.
"""
import argparse
import asyncio
import hashlib
import http
import json
import random
import re
import socket
import ssl
import subprocess

import websockets
import websockets.legacy.server
from websockets.frames import Opcode

ARGS = None


def log(**event):
    with open(ARGS.log, "a") as f:
        f.write(json.dumps(event) + "\n")


class CountingProtocol(websockets.legacy.server.WebSocketServerProtocol):
    """Records every frame the client sends, control frames included."""

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        log(event="frame", opcode=int(frame.opcode), fin=frame.fin, len=len(frame.data),
            head=frame.data[:8].hex() if frame.opcode == Opcode.CLOSE else "")
        return frame


async def process_request(path, headers):
    log(event="request", path=path, headers=[[k, v] for k, v in headers.raw_items()])
    if ARGS.mode.startswith("reject"):
        size = int(ARGS.mode.split(":", 1)[1]) if ":" in ARGS.mode else 2000
        body = (b"denied-" * (size // 7 + 1))[:size]
        return http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], body
    return None


def fragments(data):
    """A message split into uneven fragments, to feed the client fragmented messages."""
    cuts = [0, 1, 1 + len(data) // 3, len(data)]
    return [data[a:b] for a, b in zip(cuts, cuts[1:]) if b > a] or [b""]


async def echo(ws):
    async for message in ws:
        if isinstance(message, str):
            message = message.encode()
        if len(message) > 2:
            await ws.send(fragments(message))
        else:
            await ws.send(message)


async def sink(ws):
    digest = hashlib.sha256()
    total = 0
    try:
        async for message in ws:
            digest.update(message)
            total += len(message)
            log(event="message", len=len(message), binary=isinstance(message, bytes))
    finally:
        log(event="closed", code=ws.close_code, bytes=total, sha256=digest.hexdigest())


async def source(ws, size, sizes=(1, 5000, 70001, 123457, 4096)):
    data = random.Random(7).randbytes(size)
    log(event="source", bytes=size, sha256=hashlib.sha256(data).hexdigest())
    pos = i = 0
    while pos < size:
        chunk = data[pos:pos + sizes[i % len(sizes)]]
        pos += len(chunk)
        i += 1
        await ws.send(fragments(chunk) if i % 2 else chunk)
    await ws.close(1000)
    # 1000 when the client read up to our close frame and answered it.
    log(event="closed", code=ws.close_code)
    await asyncio.sleep(30)


async def text_after(ws, size):
    """Small binary messages with a text message right behind them, sent in one burst."""
    data = random.Random(11).randbytes(size)
    log(event="source", bytes=size, sha256=hashlib.sha256(data).hexdigest())
    for pos in range(0, size, 1000):
        await ws.send(data[pos:pos + 1000])
    await ws.send("a text message")
    await asyncio.sleep(30)


def client_send_queue(transport):
    """The client's end of this connection as ss sees it: (w, tb), the memory queued for
    sending and the send buffer; None when ss does not say. Asked of the kernel rather than
    guessed from a pause, which a loaded machine can fake."""
    local = transport.get_extra_info("sockname")
    peer = transport.get_extra_info("peername")
    out = subprocess.run(["ss", "-tnmH", "state", "established", "src",
                          f"{peer[0]}:{peer[1]}", "dst", f"{local[0]}:{local[1]}"],
                         capture_output=True, text=True, timeout=10).stdout
    queued = re.search(r"\bw(\d+)", out)
    limit = re.search(r"\btb(\d+)", out)
    return (int(queued.group(1)), int(limit.group(1))) if queued and limit else None


# The kernel counts whole buffers: a socket may refuse a small write a few KiB short of its
# limit, and then its queue stops growing there.
BUFFER_GRAIN = 16 << 10
STILL_POLLS = 5


async def ping_stall(ws):
    """Stops reading and floods pings until the client's pongs can no longer be written."""
    transport = ws.transport
    transport.pause_reading()
    frame = b"\x89\x7d" + b"p" * 125
    last, still = None, 0
    while True:
        # Full once nothing more leaves the client: its queue at its limit, or stuck just
        # short of it.
        queue = client_send_queue(transport)
        if queue and queue[0] >= queue[1]:
            break
        still = still + 1 if queue and queue == last and queue[1] - queue[0] < BUFFER_GRAIN else 0
        if still >= STILL_POLLS:
            break
        last = queue
        while transport.get_write_buffer_size() < (2 << 20):
            transport.write(frame * 256)
        await asyncio.sleep(0.2)
    log(event="stalled")
    await asyncio.sleep(3600)


async def handler(ws):
    mode = ARGS.mode
    if mode == "echo" or mode.startswith("reject"):
        await echo(ws)
    elif mode == "ping":
        waiter = await ws.ping(b"are you there")
        await asyncio.wait_for(waiter, 10)
        log(event="pong")
        await echo(ws)
    elif mode == "sink":
        await sink(ws)
    elif mode.startswith("source:"):
        await source(ws, int(mode.split(":", 1)[1]))
    elif mode.startswith("big:"):
        # One message, in frames far larger than the client's read-ahead buffer.
        size = int(mode.split(":", 1)[1])
        await source(ws, size, sizes=(size,))
    elif mode.startswith("textafter:"):
        await text_after(ws, int(mode.split(":", 1)[1]))
    elif mode == "text":
        await ws.send("a text message")
        await asyncio.sleep(30)
    elif mode.startswith("close:"):
        await ws.close(int(mode.split(":", 1)[1]))
    elif mode == "drop":
        await asyncio.sleep(0.2)
        ws.transport.abort()
    elif mode == "pingstall":
        await ping_stall(ws)
    elif mode.startswith("raw:"):
        # Bytes no websocket server may send, past the framing, and in a TLS record of its
        # own a message that the client meets when it has stopped reading frames.
        ws.transport.write(bytes.fromhex(mode.split(":", 1)[1]))
        ws.transport.write(bytes.fromhex("820178"))
        await ws.wait_closed()


async def main():
    tls = None
    if ARGS.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(ARGS.cert, ARGS.key)
    where = dict(host=ARGS.host, port=ARGS.port)
    if ARGS.mode == "pingstall":
        # A small window from the first segment on: the client's pongs stop travelling
        # early and pile up in its own send buffer, where nothing acknowledges them away.
        sock = socket.socket(socket.AF_INET6 if ":" in ARGS.host else socket.AF_INET)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.bind((ARGS.host, ARGS.port))
        where = dict(sock=sock)
    async with websockets.serve(handler, **where, ssl=tls, compression=None,
                                max_size=None, ping_interval=None,
                                create_protocol=CountingProtocol,
                                process_request=process_request):
        open(ARGS.ready, "w").close()
        await asyncio.Future()


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--mode", default="echo")
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    ARGS = p.parse_args()
    asyncio.run(main())
