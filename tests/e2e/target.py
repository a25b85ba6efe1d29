#!/usr/bin/python3
"""A TCP target for tunnels in place of the sshd: to every connection it first sends the
bytes of --banner (when given), then echoes what it receives until the end of input."""
import argparse
import socket
import threading


def serve(conn, banner):
    with conn:
        try:
            conn.sendall(banner)
            while chunk := conn.recv(65536):
                conn.sendall(chunk)
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--banner")
    args = p.parse_args()
    banner = b""
    if args.banner:
        with open(args.banner, "rb") as f:
            banner = f.read()
    server = socket.create_server(("127.0.0.1", args.port))
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, banner), daemon=True).start()


if __name__ == "__main__":
    main()
