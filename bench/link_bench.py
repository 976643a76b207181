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
         With --window EXE the program's window takes part too: KelvaroEnvio.exe under Wine in
         the sender's namespace, on an Xvfb of its own there, given a destination by the phone
         simulator (tools/phone/phone.py) from the receiver's namespace, which finds it by DNS-SD
         across the link and offers upload_receiver's port. Each of its rounds drops the file onto
         the window (tools/xdrop) and lasts from xdrop's XdndDrop to the receiver's line for the
         whole body, written just before its answer; the CPU of the program and its wineserver
         over the round is shown per GiB.

Rounds are interleaved, the order of the clients turning each round. Needs root, the native
build (link_emulator, upload_receiver, kelvaro-send), curl and ethtool.

  sudo bench/link_bench.py small --rate 400 --rtt 3 --loss 0.05
  sudo bench/link_bench.py large --rate 866 --rtt 2 --send before=/tmp/old/kelvaro-send
  sudo bench/link_bench.py large --window build/windows/src/KelvaroEnvio.exe
"""

import argparse
import os
import random
import re
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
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
            # ip netns exec puts these over /etc's: a name lookup (Wine makes some as it starts)
            # fails at once on loopback instead of waiting for the machine's unreachable servers.
            etc = Path("/etc/netns") / ns
            etc.mkdir(parents=True, exist_ok=True)
            (etc / "resolv.conf").write_text("nameserver 127.0.0.1\n")
            (etc / "hosts").write_text("127.0.0.1 localhost\n::1 localhost\n")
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
            if address:  # DNS-SD between the window and the phone crosses the link
                run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)
        for ns in (self.sender, self.receiver):
            # Each connection starts afresh, not from the slow-start threshold that the last one
            # to the same address left behind, so that no round inherits another client's luck.
            run("ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.tcp_no_metrics_save=1")
            # A namespace may only choose an algorithm that the machine allows every program.
            if not self.cubic(ns):
                self.allowed = self.ALLOWED.read_text().strip()
                self.ALLOWED.write_text(self.allowed + " cubic\n")
                if not self.cubic(ns):
                    sys.exit(f"cubic cannot be set in {ns}")
        self.receiving = subprocess.Popen(
            ["ip", "netns", "exec", self.receiver, str(build / "bench/upload_receiver"), "splice",
             RECEIVER_IP, str(PORT)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []  # (monotonic seconds when read, line) of the receiver's output
        self.taken = 0  # lines already looked at
        self.arrived = threading.Condition()
        threading.Thread(target=self.listen, daemon=True).start()
        if not self.wait_line(lambda l: l.startswith("port"), 5):
            sys.exit("upload_receiver did not start")
        self.taken = len(self.lines)

    def listen(self):
        for line in self.receiving.stdout:
            with self.arrived:
                self.lines.append((time.monotonic(), line.strip()))
                self.arrived.notify_all()

    def wait_line(self, wanted, seconds):
        """Whether a line of the receiver's not yet taken is `wanted` within `seconds`."""
        with self.arrived:
            return self.arrived.wait_for(
                lambda: any(wanted(l) for _, l in self.lines[self.taken:]), seconds)

    def wait_bodies(self, count, seconds):
        """Whether the receiver says it took `count` bodies not yet taken within `seconds`."""
        with self.arrived:
            return self.arrived.wait_for(lambda: sum(
                l.startswith("received ") for _, l in self.lines[self.taken:]) >= count, seconds)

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
        """The body sizes the receiver took since the last call, when it read the first head
        and when it said it took the last body."""
        with self.arrived:
            new, self.taken = self.lines[self.taken:], len(self.lines)
        bodies = [(t, int(l.split()[1])) for t, l in new if l.startswith("received ")]
        heads = [t for t, l in new if l.startswith("head ")]
        return [n for _, n in bodies], heads[0] if heads else None, bodies[-1][0] if bodies else None

    def close(self):
        self.stop_emulator()
        if self.receiving:
            self.receiving.terminate()
            self.receiving.wait()
        for ns in reversed(self.made):
            run("ip", "netns", "delete", ns, check=False)
            shutil.rmtree(Path("/etc/netns") / ns, ignore_errors=True)
        if self.allowed is not None:
            self.ALLOWED.write_text(self.allowed + "\n")


TICKS = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """Seconds of CPU (user and system) that process `pid` has used."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Window:
    """KelvaroEnvio.exe under Wine in the sender's namespace, with its Xvfb, prefix and
    wineserver there (Wine's sockets live where its wineserver runs), and the phone simulator in
    the receiver's namespace giving it a destination whose uploads go to upload_receiver."""

    def __init__(self, link, exe):
        self.link, self.exe = link, exe
        self.work = Path(tempfile.mkdtemp(prefix="envio-link-window-"))
        self.prefix = self.work / "prefix"
        self.prefix.mkdir()
        self.xvfb = self.program = self.phone = None
        self.server = None  # the wineserver's process ID

    def inside(self, *args, **kw):
        return subprocess.run(["ip", "netns", "exec", self.link.sender, *args], env=self.env,
                              stdin=subprocess.DEVNULL, **kw)

    def open(self):
        ready, told = os.pipe()
        self.xvfb = subprocess.Popen(
            ["ip", "netns", "exec", self.link.sender, "Xvfb", "-displayfd", str(told), "-screen", "0",
             "1024x768x24", "-nolisten", "tcp", "-nolisten", "unix"], pass_fds=(told,),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(told)
        display = b""
        while select.select([ready], [], [], 10)[0]:
            piece = os.read(ready, 16)
            if not piece or piece.endswith(b"\n"):
                display += piece
                break
            display += piece
        os.close(ready)
        if not display.strip():
            sys.exit("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + display.decode().strip(), WINEPREFIX=str(self.prefix),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("window: making a Wine prefix", flush=True)
        if self.inside("wineboot", "-i", **quiet).returncode != 0:
            sys.exit("wineboot failed")
        # Without a window manager, Wine's managed windows stall each close by about two seconds.
        self.inside("wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t",
                    "REG_SZ", "/d", "N", "/f", **quiet)
        self.inside("wineserver", "-w")
        self.inside("wineserver", "-p")
        # Wine's own services start with the first program; they must not hold the bench's output.
        self.inside("wine", "cmd", "/c", "exit", **quiet)
        stat = self.prefix.stat()
        folder = f"server-{stat.st_dev:x}-{stat.st_ino:x}"
        for pid in Path("/proc").iterdir():
            try:
                if (pid / "comm").read_text().startswith("wineserver") and \
                        os.readlink(pid / "cwd").endswith("/" + folder):
                    self.server = int(pid.name)
            except OSError:
                continue
        if self.server is None:
            sys.exit("the prefix's wineserver was not found")
        with open(self.work / "program.log", "w") as out:
            self.program = subprocess.Popen(["ip", "netns", "exec", self.link.sender, "wine", str(self.exe)],
                                            env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
        self.commands = self.work / "commands"
        self.commands.write_text("")
        self.phone_log = self.work / "phone.log"
        with open(self.phone_log, "w") as out:
            self.phone = subprocess.Popen(
                ["ip", "netns", "exec", self.link.receiver, "/usr/bin/python3",
                 str(ROOT / "tools/phone/phone.py"), "--wait", "60", "--out", str(self.work / "phone-received"),
                 "--commands", str(self.commands), "--offer-port", str(PORT), "--extensions", ".bin",
                 "--max-bytes", str(1 << 31)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 90
        while "sent target" not in self.phone_log.read_text():
            if time.monotonic() > end or self.phone.poll() is not None or self.program.poll() is not None:
                sys.exit("the phone simulator gave the window no destination:\n" + self.phone_log.read_text())
            time.sleep(0.1)
        found = re.search(r"^phone: connecting to (\S+)", self.phone_log.read_text(), re.M)
        print(f"window: the simulator found it by DNS-SD across the link, at {found[1]}, and offered "
              f"upload_receiver's port {PORT}", flush=True)
        self.xdrop = run(str(ROOT / "tools/xdrop"), "--where", capture_output=True, text=True).stdout.strip()
        time.sleep(1)  # the window shows the destination

    def upload(self, files):
        """Seconds from the drop to the receiver's line for the last body, and the CPU seconds of
        the program and of its wineserver meanwhile."""
        log = self.work / "xdrop.log"
        log.unlink(missing_ok=True)
        program0, server0 = cpu(self.program.pid), cpu(self.server)
        dropped = self.inside(self.xdrop, "--timeout", "30", "--log", str(log), *map(str, files),
                              capture_output=True, text=True)
        if dropped.returncode != 0:
            sys.exit(f"xdrop: {dropped.stderr}{log.read_text() if log.exists() else ''}")
        want = len(files)
        if not self.link.wait_bodies(want, 600):
            sys.exit("window: the receiver did not take the files:\n" + self.phone_log.read_text())
        # The answer goes back and the window shows it; nothing of the next round overlaps.
        time.sleep(0.5)
        program, server = cpu(self.program.pid) - program0, cpu(self.server) - server0
        drop = next(float(l.split()[0]) for l in log.read_text().splitlines() if " send XdndDrop" in l)
        return (program, server), drop

    def close(self):
        if self.phone and self.phone.poll() is None:
            with open(self.commands, "a") as f:
                f.write("quit\n")
            try:
                self.phone.wait(5)
            except subprocess.TimeoutExpired:
                self.phone.kill()
                self.phone.wait()
        if self.xvfb:
            self.inside("wineserver", "-k", stderr=subprocess.DEVNULL)
            self.inside("timeout", "15", "wineserver", "-w", stderr=subprocess.DEVNULL)
            if self.program:
                try:
                    self.program.wait(5)
                except subprocess.TimeoutExpired:
                    self.program.kill()
                    self.program.wait()
            self.xvfb.terminate()
            self.xvfb.wait()
        stat = self.prefix.stat()
        for folder in Path("/tmp").glob(f"wine-*/server-{stat.st_dev:x}-{stat.st_ino:x}"):
            shutil.rmtree(folder, ignore_errors=True)
            try:
                folder.parent.rmdir()
            except OSError:
                pass
        shutil.rmtree(self.work, ignore_errors=True)


def upload(link, client, files, window=None):
    """Seconds for one client to upload every file, and its CPU seconds (the program's and its
    wineserver's for the window); fails unless the receiver took each whole."""
    if client[0] == "window":
        (program, server), dropped = window.upload(files)
        got, head, answered = link.received()
        check(client, files, got)
        return answered - dropped, head - dropped, (program, server)
    url = f"http://{RECEIVER_IP}:{PORT}/{ROUTE}/upload"
    if client[0] == "curl":
        args = ["curl", "-s", "-w", "%{num_connects} %{http_code}\\n"]
        for f in files:
            args += ["-o", "/dev/null", "-X", "POST", "-T", str(f), url]
    else:
        args = [client[1], "--host", RECEIVER_IP, "--port", str(PORT), "--route", ROUTE, "--session",
                SESSION, *map(str, files)]
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(["ip", "netns", "exec", link.sender, *args], capture_output=True, text=True)
    seconds = time.monotonic() - start
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent = now.ru_utime + now.ru_stime - used.ru_utime - used.ru_stime
    if done.returncode != 0:
        sys.exit(f"{client[0]}: exit {done.returncode}: {done.stdout[-500:]}{done.stderr[-500:]}")
    if client[0] == "curl":
        connects = sum(int(l.split()[0]) for l in done.stdout.split("\n") if l.strip())
        if connects != 1:
            sys.exit(f"curl made {connects} connections, not one")
    got, head, _ = link.received()
    check(client, files, got)
    return seconds, head - start, (spent, 0.0)


def check(client, files, got):
    want = [f.stat().st_size for f in files]
    if got != want:
        sys.exit(f"{client[0]}: the receiver took {len(got)} bodies ({sum(got)} bytes), "
                 f"not {len(want)} ({sum(want)} bytes)")


def rounds(link, clients, files, count, window=None, used=None, heads=None):
    """Seconds per client over `count` interleaved rounds; with `used` and `heads`, each round's
    CPU seconds and seconds to the first request's head are added to them too."""
    times = {c[0]: [] for c in clients}
    for r in range(count):
        order = clients[r % len(clients):] + clients[:r % len(clients)]
        line = []
        for c in order:
            s, head, spent = upload(link, c, files, window)
            times[c[0]].append(s)
            if used is not None:
                used.setdefault(c[0], []).append(spent)
                heads.setdefault(c[0], []).append(head)
            line.append(f"{c[0]} {s:.3f} s (head {head * 1000:.0f} ms)")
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
    p.add_argument("--window", type=Path, metavar="EXE",
                   help="large: KelvaroEnvio.exe under Wine as one more client, dropped onto")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if a.window and a.case == "small":
        p.error("--window takes part in large only")
    small = a.case == "small"
    rate = a.rate or (400 if small else 866)
    rtt = a.rtt if a.rtt is not None else (3 if small else 2)
    loss = a.loss if a.loss is not None else (0.05 if small else 0)
    for tool in ("curl", "ethtool"):
        if not shutil.which(tool):
            sys.exit(f"link_bench needs {tool}")
    sends = [tuple(s.split("=", 1)) for s in a.send] or [("send", str(a.build / "tools/kelvaro-send"))]
    clients = [*sends, ("curl", "curl")]
    natives = list(clients)
    if a.window:
        if not a.window.is_file():
            sys.exit(f"no {a.window}: build the windows preset first")
        clients.append(("window", str(a.window.resolve())))

    random.seed(a.seed)
    folder = Path(tempfile.mkdtemp(prefix="envio-link-bench-"))
    link = Link(a.build)
    window = None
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
        if a.window:
            window = Window(link, a.window.resolve())
            window.open()
        used, heads = {}, {}
        times = rounds(link, clients, files, a.rounds, window, used, heads)
        emulated = link.stop_emulator()
        ceilings = {}
        if not small:
            print(f"ceiling: {rate:g} Mbit/s with no delay and no loss", flush=True)
            link.emulate(rate, 0, 0, 0, a.queue)
            ceilings["link"] = rounds(link, natives, files, a.rounds)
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
            gib = total / (1 << 30)
            print(f"{'client':<12} {'Mbit/s':>8} {'to curl':>8} {'of rate':>8} {'of ceiling':>10} "
                  f"{'CPU s/GiB':>10} {'to head ms':>10} {'body Mbit/s':>11}")
            for name, _ in clients:
                g = mbit(statistics.median(times[name]))
                spent = statistics.median(sum(c) for c in used[name]) / gib
                head = statistics.median(heads[name])
                body = statistics.median(mbit(t - h) for t, h in zip(times[name], heads[name]))
                print(f"{name:<12} {g:8.0f} {1 / ratios(times, name):8.3f} {g / rate:8.3f} {g / best:10.3f} "
                      f"{spent:10.2f} {head * 1000:10.1f} {body:11.0f}")
                if name != "window":
                    continue
                for other, _ in natives:
                    print(f"  window to {other}: {1 / ratios(times, 'window', other):.3f}")
                program = statistics.median(c[0] for c in used[name]) / gib
                server = statistics.median(c[1] for c in used[name]) / gib
                print(f"  window: from xdrop's XdndDrop to the receiver's line for the whole body "
                      f"(written just before its answer); the others: from the client's start to its "
                      f"exit. To head: from the same start to the receiver's line for the request's "
                      f"head; body: from there to the end\n  window CPU per GiB: the program {program:.2f} s, its wineserver "
                      f"{server:.2f} s (over each round, from before the drop to 0.5 s after the "
                      f"body)")
    finally:
        if window:
            window.close()
        link.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
