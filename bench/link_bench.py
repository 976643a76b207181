#!/usr/bin/env python3
"""Uploads over an emulated link between network namespaces, kelvaro-send against curl.

Three namespaces of this run's own: the sender's, the link's and the receiver's, joined by two
veth pairs whose ends all lie inside them. In the link's namespace bench/link_emulator forwards
the frames at the link's rate, delay, jitter, loss and queue; bench/upload_receiver takes the
uploads in the receiver's namespace (splicing them to /dev/null). Offloads are off on every veth,
so the link carries MTU-sized frames, and both ends use cubic.

  small: FILES files of 1-10 kB, each kelvaro-send given (one connection per file, as the
         program sends) and curl with every file on one command line (one reused connection);
         the figure is the total time.
  large: one file of SIZE MiB; the figure is the goodput, beside the link's ceiling: the goodput
         curl and kelvaro-send reach at the same rate with no delay and no loss, and the
         emulator's own (no rate limit) to show it is not what limits.

Rounds are interleaved, the order of the clients turning each round. Needs root, the native
build (link_emulator, upload_receiver, kelvaro-send), curl and ethtool.

  sudo bench/link_bench.py small --rate 400 --rtt 3 --loss 0.05
  sudo bench/link_bench.py large --rate 866 --rtt 2 --send before=/tmp/old/kelvaro-send
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ROUTE = "0123abcd-0000-4000-8000-00000000beef"
SESSION = "fedcba98-7654-4321-8000-0123456789ab"
SENDER_IP, RECEIVER_IP, PORT = "10.79.0.1", "10.79.0.2", 8080


def run(*args, check=True, **kw):
    return subprocess.run(args, check=check, **kw)


class Link:
    """The three namespaces and the link between them; removed by close()."""

    ALLOWED = Path("/proc/sys/net/ipv4/tcp_allowed_congestion_control")

    def __init__(self, build):
        tag = f"{os.getpid()}"
        self.sender, self.middle, self.receiver = (f"envio-{n}-{tag}" for n in ("snd", "link", "rcv"))
        self.build = build
        self.emulator = None
        self.receiving = None
        self.made = []
        self.allowed = None  # the machine's list of allowed algorithms, while this run widens it

    def open(self):
        build = self.build
        for ns in (self.sender, self.middle, self.receiver):
            run("ip", "netns", "add", ns)
            self.made.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "-n", self.sender, "link", "add", "eth0", "type", "veth", "peer", "name", "up0",
            "netns", self.middle)
        run("ip", "-n", self.receiver, "link", "add", "eth0", "type", "veth", "peer", "name", "down0",
            "netns", self.middle)
        for ns, dev, address in ((self.sender, "eth0", SENDER_IP), (self.receiver, "eth0", RECEIVER_IP),
                                 (self.middle, "up0", None), (self.middle, "down0", None)):
            # Without checksum and segmentation offloads the sender hands the link whole,
            # checksummed, MTU-sized frames, as a real link would carry them.
            run("ip", "netns", "exec", ns, "ethtool", "-K", dev, "tx", "off", "tso", "off", "gso", "off",
                "gro", "off", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            if address:
                run("ip", "-n", ns, "addr", "add", f"{address}/24", "dev", dev)
            run("ip", "-n", ns, "link", "set", dev, "up")
        for ns in (self.sender, self.receiver):
            # A namespace may only choose an algorithm that the machine allows every program.
            if not self.cubic(ns):
                self.allowed = self.ALLOWED.read_text().strip()
                self.ALLOWED.write_text(self.allowed + " cubic\n")
                if not self.cubic(ns):
                    sys.exit(f"cubic cannot be set in {ns}")
        self.out = tempfile.NamedTemporaryFile("w+", prefix="envio-link-receiver-")
        self.receiving = subprocess.Popen(
            ["ip", "netns", "exec", self.receiver, str(build / "bench/upload_receiver"), "splice",
             RECEIVER_IP, str(PORT)], stdout=self.out, stderr=subprocess.STDOUT)
        for _ in range(100):
            if "port" in Path(self.out.name).read_text():
                break
            time.sleep(0.02)
        self.taken = 0  # receiver lines already looked at

    def cubic(self, ns):
        key = "net.ipv4.tcp_congestion_control"
        run("ip", "netns", "exec", ns, "sysctl", "-qw", f"{key}=cubic", check=False,
            stderr=subprocess.DEVNULL)
        now = run("ip", "netns", "exec", ns, "sysctl", "-n", key, capture_output=True, text=True)
        return now.stdout.strip() == "cubic"

    def emulate(self, rate, rtt, jitter, loss, queue):
        self.stop_emulator()
        self.emulator_log = tempfile.NamedTemporaryFile("w+", prefix="envio-link-emulator-")
        self.emulator = subprocess.Popen(
            ["ip", "netns", "exec", self.middle, str(self.build / "bench/link_emulator"), "up0", "down0",
             "--rate", str(rate), "--delay", str(rtt / 2), "--jitter", str(jitter), "--loss", str(loss),
             "--queue", str(queue)], stdout=self.emulator_log, stderr=subprocess.STDOUT)
        for _ in range(200):
            if "ready" in Path(self.emulator_log.name).read_text():
                break
            time.sleep(0.01)
        # The first frames also learn the addresses (ARP) across the link.
        run("ip", "netns", "exec", self.sender, sys.executable, "-c",
            f"import socket; socket.create_connection(('{RECEIVER_IP}', {PORT}), 5).close()")

    def stop_emulator(self):
        if not self.emulator:
            return ""
        self.emulator.terminate()
        self.emulator.wait()
        self.emulator = None
        return Path(self.emulator_log.name).read_text()

    def received(self):
        """The body sizes the receiver took since the last call."""
        lines = [l for l in Path(self.out.name).read_text().splitlines() if l.startswith("received ")]
        new, self.taken = lines[self.taken:], len(lines)
        return [int(l.split()[1]) for l in new]

    def close(self):
        self.stop_emulator()
        if self.receiving:
            self.receiving.terminate()
            self.receiving.wait()
        for ns in reversed(self.made):
            run("ip", "netns", "delete", ns, check=False)
        if self.allowed is not None:
            self.ALLOWED.write_text(self.allowed + "\n")


def upload(link, client, files):
    """Seconds for one client to upload every file; fails unless the receiver took each whole."""
    url = f"http://{RECEIVER_IP}:{PORT}/{ROUTE}/upload"
    if client[0] == "curl":
        args = ["curl", "-s", "-w", "%{num_connects} %{http_code}\\n"]
        for f in files:
            args += ["-o", "/dev/null", "-X", "POST", "-T", str(f), url]
    else:
        args = [client[1], "--host", RECEIVER_IP, "--port", str(PORT), "--route", ROUTE, "--session",
                SESSION, *map(str, files)]
    start = time.monotonic()
    done = subprocess.run(["ip", "netns", "exec", link.sender, *args], capture_output=True, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"{client[0]}: exit {done.returncode}: {done.stdout[-500:]}{done.stderr[-500:]}")
    if client[0] == "curl":
        connects = sum(int(l.split()[0]) for l in done.stdout.split("\n") if l.strip())
        if connects != 1:
            sys.exit(f"curl made {connects} connections, not one")
    got = link.received()
    want = [f.stat().st_size for f in files]
    if got != want:
        sys.exit(f"{client[0]}: the receiver took {len(got)} bodies ({sum(got)} bytes), "
                 f"not {len(want)} ({sum(want)} bytes)")
    return seconds


def rounds(link, clients, files, count):
    """Seconds per client over `count` interleaved rounds."""
    times = {c[0]: [] for c in clients}
    for r in range(count):
        order = clients[r % len(clients):] + clients[:r % len(clients)]
        line = []
        for c in order:
            s = upload(link, c, files)
            times[c[0]].append(s)
            line.append(f"{c[0]} {s:.3f} s")
        print(f"  round {r + 1}: " + ", ".join(line), flush=True)
    return times


def ratios(times, name, to="curl"):
    return statistics.median(a / b for a, b in zip(times[name], times[to]))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("case", choices=("small", "large"))
    p.add_argument("--rate", type=float, help="Mbit/s (small 400, large 866)")
    p.add_argument("--rtt", type=float, help="round-trip delay in ms, half each way (small 3, large 2)")
    p.add_argument("--jitter", type=float, default=0, help="ms either way on each one-way delay")
    p.add_argument("--loss", type=float, help="percent of frames, each way (small 0.05, large 0)")
    p.add_argument("--queue", type=int, default=1000, help="frames waiting for the link, tail drop")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--files", type=int, default=300, help="small: how many")
    p.add_argument("--size", type=int, default=256, help="large: MiB")
    p.add_argument("--build", type=Path, default=ROOT / "build/native")
    p.add_argument("--send", action="append", default=[], metavar="NAME=PATH",
                   help="a kelvaro-send to compare, more than once (default: the build's as 'send')")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    small = a.case == "small"
    rate = a.rate or (400 if small else 866)
    rtt = a.rtt if a.rtt is not None else (3 if small else 2)
    loss = a.loss if a.loss is not None else (0.05 if small else 0)
    for tool in ("curl", "ethtool"):
        if not shutil.which(tool):
            sys.exit(f"link_bench needs {tool}")
    sends = [tuple(s.split("=", 1)) for s in a.send] or [("send", str(a.build / "tools/kelvaro-send"))]
    clients = [*sends, ("curl", "curl")]

    random.seed(a.seed)
    folder = Path(tempfile.mkdtemp(prefix="envio-link-bench-"))
    link = Link(a.build)
    try:
        link.open()
        if small:
            files = []
            for i in range(a.files):
                f = folder / f"file{i:03}.bin"
                f.write_bytes(random.randbytes(random.randint(1000, 10000)))
                files.append(f)
        else:
            f = folder / "large.bin"
            with open(f, "wb") as out:
                block = random.randbytes(1 << 20)
                for _ in range(a.size):
                    out.write(block)
            files = [f]
        total = sum(f.stat().st_size for f in files)
        print(f"{a.case}: {len(files)} files, {total} bytes; link {rate:g} Mbit/s, RTT {rtt:g} ms, "
              f"jitter {a.jitter:g} ms, loss {loss:g} %, queue {a.queue}", flush=True)
        link.emulate(rate, rtt, a.jitter, loss, a.queue)
        times = rounds(link, clients, files, a.rounds)
        emulated = link.stop_emulator()
        ceilings = {}
        if not small:
            print(f"ceiling: {rate:g} Mbit/s with no delay and no loss", flush=True)
            link.emulate(rate, 0, 0, 0, a.queue)
            ceilings["link"] = rounds(link, clients, files, 3)
            link.stop_emulator()
            print("the emulator's own: no rate limit, no delay, no loss", flush=True)
            link.emulate(0, 0, 0, 0, a.queue)
            ceilings["emulator"] = rounds(link, [("curl", "curl")], files, 3)
            link.stop_emulator()
        print("\nthe emulator on the measured link:\n  " + emulated.strip().replace("\n", "\n  "))
        print(f"\n{a.rounds} interleaved rounds, medians")
        if small:
            print(f"{'client':<12} {'total s':>8} {'files/s':>8} {'ms/file':>8} {'time/curl':>10}")
            for name, _ in clients:
                s = statistics.median(times[name])
                print(f"{name:<12} {s:8.3f} {len(files) / s:8.1f} {s * 1000 / len(files):8.2f} "
                      f"{ratios(times, name):10.3f}")
        else:
            mbit = lambda s: total * 8 / s / 1e6
            best = max(mbit(statistics.median(t)) for t in ceilings["link"].values())
            own = mbit(statistics.median(ceilings["emulator"]["curl"]))
            print(f"ceiling at {rate:g} Mbit/s: {best:.0f} Mbit/s of goodput ({best / rate:.3f} of the rate; "
                  f"TCP's payload in MTU frames is 0.956); the emulator alone: {own:.0f} Mbit/s")
            print(f"{'client':<12} {'Mbit/s':>8} {'to curl':>8} {'of rate':>8} {'of ceiling':>10}")
            for name, _ in clients:
                g = mbit(statistics.median(times[name]))
                print(f"{name:<12} {g:8.0f} {1 / ratios(times, name):8.3f} {g / rate:8.3f} {g / best:10.3f}")
    finally:
        link.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
