#!/usr/bin/env python3
"""A stand-in for an rtl_tcp server, for the monitor's tests: on each connection
it sends the 12-byte header (or the bytes --header gives), logs every 5-byte
command it receives ("CODE VALUE" per line, VALUE unsigned), and once a sample
rate has been set serves the u8 I/Q file at that rate, in 20 ms pieces; after
the file it keeps the connection open."""

import argparse
import socket
import struct
import sys
import threading
import time


def read_commands(connection, log_path, rate):
    buffer = b""
    while True:
        try:
            data = connection.recv(4096)
        except OSError:
            return
        if not data:
            return
        buffer += data
        while len(buffer) >= 5:
            code, value = struct.unpack(">BI", buffer[:5])
            buffer = buffer[5:]
            with open(log_path, "a") as log:
                log.write(f"{code} {value}\n")
            if code == 2:
                rate[0] = value


def serve(connection, samples, log_path, header):
    connection.sendall(header)
    rate = [0]
    threading.Thread(target=read_commands, args=(connection, log_path, rate), daemon=True).start()
    while rate[0] == 0:
        time.sleep(0.01)
    piece = max(2, rate[0] // 50 * 2)
    start = time.monotonic()
    for index, at in enumerate(range(0, len(samples), piece)):
        delay = start + index * 0.02 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        try:
            connection.sendall(samples[at:at + piece])
        except OSError:
            return
    while True:
        time.sleep(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--header", help="bytes sent instead of the header (text)")
    arguments = parser.parse_args()
    with open(arguments.samples, "rb") as f:
        samples = f.read()
    header = (arguments.header.encode() if arguments.header is not None
              else b"RTL0" + struct.pack(">II", 5, 29))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", arguments.port))
    listener.listen(4)
    print("listening", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, samples, arguments.log, header),
                         daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
