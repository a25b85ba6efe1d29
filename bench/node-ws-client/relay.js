'use strict';
// A stdin/stdout websocket relay on the `ws` package with the same wire as `corvish connect`:
// every stdin read (up to READ bytes) becomes one binary message sent as FRAME-byte
// fragments; every received message goes to stdout. The benchmark's Node baseline.
//
//   BENCH_WS_URL=wss://... BENCH_TOKEN=... BENCH_CA=ca.pem [BENCH_READ=32768]
//   [BENCH_FRAME=4096 (0: one frame per message)] node relay.js
// `ws` is found through NODE_PATH (installed by the benchmark, never committed).
const fs = require('fs');
const WebSocket = require('ws');

const url = process.env.BENCH_WS_URL;
const token = process.env.BENCH_TOKEN;
const readSize = Number(process.env.BENCH_READ || 32768);
const frameSize = Number(process.env.BENCH_FRAME || 4096);
// Messages handed to the socket but not yet written out before stdin is paused.
const maxPending = 16;

const ws = new WebSocket(url, {
  headers: {Cookie: `i_token=${token}`},
  ca: fs.readFileSync(process.env.BENCH_CA),
  perMessageDeflate: false,
  maxPayload: 0,
});
ws.binaryType = 'nodebuffer';

ws.on('error', (err) => {
  process.stderr.write(`relay.js: ${err.message}\n`);
  process.exit(1);
});

ws.on('open', () => {
  const input = fs.createReadStream(null, {fd: 0, highWaterMark: readSize});
  let pending = 0;
  const sent = (err) => {
    if (err) return;
    if (--pending < maxPending && input.isPaused()) input.resume();
  };
  input.on('data', (chunk) => {
    if (frameSize > 0) {
      let off = 0;
      for (; off + frameSize < chunk.length; off += frameSize) {
        ws.send(chunk.subarray(off, off + frameSize), {binary: true, fin: false});
      }
      ws.send(chunk.subarray(off), {binary: true, fin: true}, sent);
    } else {
      ws.send(chunk, {binary: true}, sent);
    }
    if (++pending >= maxPending) input.pause();
  });
  input.on('end', () => ws.close(1000));
  input.on('error', (err) => {
    process.stderr.write(`relay.js: stdin: ${err.message}\n`);
    process.exit(1);
  });
});

// Stdout to a pipe may be asynchronous: stop reading the socket while it is behind.
ws.on('message', (data) => {
  if (!process.stdout.write(data)) {
    ws.pause();
    process.stdout.once('drain', () => ws.resume());
  }
});
ws.on('close', (code, reason) => {
  if (code !== 1000 && code !== 1005) {
    process.stderr.write(`relay.js: closed with ${code} ${reason}\n`);
  }
  // Exit once everything received is written out.
  process.stdout.write(Buffer.alloc(0), () => process.exit(0));
});
