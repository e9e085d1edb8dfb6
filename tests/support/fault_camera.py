#!/usr/bin/python3
"""Faulty HTTP cameras for the tests: each client of 127.0.0.1:PORT gets an HTTP answer whose body
goes wrong in the way asked.

  fault_camera.py --port PORT --fault FAULT [--file FILE] [--bytes N] [--rate BYTES_PER_SECOND]

  stall    accepts and never answers
  pause    sends the first N bytes of FILE, then nothing more, holding the connection open
  garbage  sends the first N bytes of FILE (none by default), then random bytes for ever
  cut      sends the first N bytes of FILE and closes the connection (N chosen mid-packet)

The body goes out at RATE bytes a second, in small writes, as a camera's stream would. Every
client is served the same way, each in a thread of its own, so a camera that reconnects meets the
same fault again. Prints "ready PORT" on a line of its own once it listens; SIGTERM stops it.
"""

import argparse
import os
import signal
import socket
import sys
import threading
import time

HEADER = (b"HTTP/1.1 200 OK\r\n"
          b"Content-Type: video/mp2t\r\n"
          b"Connection: close\r\n\r\n")
CHUNK = 1316  # seven transport stream packets


def Paced(connection, data, rate):
    """Sends data at `rate` bytes a second; False once the client has gone."""
    start = time.monotonic()
    sent = 0
    while sent < len(data):
        piece = data[sent:sent + CHUNK]
        try:
            connection.sendall(piece)
        except OSError:
            return False
        sent += len(piece)
        ahead = start + sent / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
    return True


def Hold(connection):
    """Keeps the connection open, reading what the client sends, until it closes."""
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass


def Serve(connection, args, prefix):
    with connection:
        if args.fault == "stall":
            Hold(connection)
            return
        try:
            connection.recv(4096)  # the request; its content does not matter
        except OSError:
            return
        if not Paced(connection, HEADER + prefix, args.rate):
            return
        if args.fault == "pause":
            Hold(connection)
        elif args.fault == "garbage":
            while Paced(connection, os.urandom(64 * 1024), args.rate):
                pass
        elif args.fault == "cut":
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    parser = argparse.ArgumentParser(description="a faulty HTTP camera")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--fault", choices=["stall", "pause", "garbage", "cut"], required=True)
    parser.add_argument("--file")
    parser.add_argument("--bytes", type=int, default=-1)
    parser.add_argument("--rate", type=float, default=200000.0)
    args = parser.parse_args()
    if args.rate <= 0:
        print("fault_camera: the rate must be positive", file=sys.stderr)
        return 2
    prefix = b""
    if args.file:
        with open(args.file, "rb") as source:
            prefix = source.read()
    if args.bytes >= 0:
        prefix = prefix[:args.bytes]
    if args.fault in ("pause", "cut") and not prefix:
        print("fault_camera: %s needs --file" % args.fault, file=sys.stderr)
        return 2

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print("ready %d" % args.port, flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=Serve, args=(connection, args, prefix), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
