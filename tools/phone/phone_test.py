#!/usr/bin/python3
"""The simulator against hostile requests and against the program's own console tools.

The console tools are found in KELVARO_TOOLS (the build's tools folder). Discovery multicasts, so
it runs only inside network namespaces made here, and is skipped when not root.
"""

import concurrent.futures
import gzip
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import phone  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.environ.get("KELVARO_TOOLS", "")


def exchange(port, head, body=b"", close_early=False):
    """Sends one raw request and returns (status, body); status 0 when no answer came."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head.encode("utf-8") + b"\r\n" + body)
        if close_early:
            return 0, b""
        s.shutdown(socket.SHUT_WR)
        data = b""
        while True:
            try:
                piece = s.recv(65536)
            except ConnectionResetError:
                break
            if not piece:
                break
            data += piece
    if not data:
        return 0, b""
    header, _, rest = data.partition(b"\r\n\r\n")
    status = int(header.split(b" ", 2)[1])
    if b"content-encoding: gzip" in header.lower():
        rest = gzip.decompress(rest)
    return status, rest


def request(d, name, body, session=None, route=None, length=None, extra=""):
    return ("POST /%s/upload HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\nX-File-Name: %s\r\n"
            "X-Upload-Session: %s\r\n%sConnection: close\r\n"
            % (route or d.route, len(body) if length is None else length, name,
               session or d.session, extra))


class Receiver(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.out = os.path.join(self.root, "out")
        self.say, phone.say = phone.say, lambda *parts: None
        self.r = phone.Receiver(self.out, "127.0.0.1", 0)
        self.d = phone.Destination("T", "Livros", ".pdf,.epub,.txt", 1000)
        self.r.destination = self.d

    def tearDown(self):
        phone.say = self.say
        self.r.close()
        shutil.rmtree(self.root)

    def files(self):
        return sorted(os.listdir(self.out))

    def assertNothingOutside(self):
        self.assertEqual(os.listdir(self.root), ["out"])
        self.assertEqual([f for f in self.files() if f.startswith(".")], [])

    def test_names_are_reduced_to_a_plain_name_inside_the_folder(self):
        long_name = "a" * 300 + ".txt"
        cases = [  # (label, X-File-Name, status, saved name or None)
            ("windows traversal", "..%5C..%5Cx.txt", 200, "x.txt"),
            ("unix traversal", "..%2F..%2Fy.txt", 200, "y.txt"),
            ("absolute path", "%2Fetc%2Fpasswd", 415, None),
            ("drive prefix", "C%3A%5Cz.txt", 200, "z.txt"),
            ("NUL byte", "a%00.txt", 400, None),
            ("dot dot", "..", 400, None),
            ("hidden", ".partial-x.txt", 400, None),
            ("not UTF-8", "%FF.txt", 400, None),
            ("300 bytes", long_name, 200, "a" * 196 + ".txt"),
            ("escapes", "Minha%20m%C3%BAsica%201%2B1%20%26%2050%25.txt", 200,
             "Minha música 1+1 & 50%.txt"),
        ]
        for label, name, status, saved in cases:
            with self.subTest(label):
                got, text = exchange(self.r.port, request(self.d, name, b"data"), b"data")
                self.assertEqual(got, status, text)
                if saved:
                    self.assertEqual(text.decode(), "Recebido: " + saved)
                    with open(os.path.join(self.out, saved), "rb") as f:
                        self.assertEqual(f.read(), b"data")
        self.assertNothingOutside()
        self.assertEqual(len(self.files()), 5)

    def test_refusals_keep_the_folder_empty(self):
        cases = [  # (label, head, body, status)
            ("wrong session", request(self.d, "a.txt", b"x", session="0" * 36), b"x", 403),
            ("wrong route", request(self.d, "a.txt", b"x", route="0" * 36), b"x", 404),
            ("GET", "GET /%s/upload HTTP/1.1\r\nHost: x\r\n" % self.d.route, b"", 405),
            ("extension", request(self.d, "a.exe", b"x"), b"x", 415),
            ("no extension", request(self.d, "README", b"x"), b"x", 415),
            ("over the limit", request(self.d, "a.txt", b"", length=1001), b"", 413),
            ("empty", request(self.d, "a.txt", b""), b"", 413),
            ("chunked", request(self.d, "a.txt", b"", extra="Transfer-Encoding: chunked\r\n")
             .replace("Content-Length: 0\r\n", ""), b"", 411),
        ]
        for label, head, body, status in cases:
            with self.subTest(label):
                got, text = exchange(self.r.port, head, body)
                self.assertEqual(got, status, text)
                self.assertTrue(text.decode())  # a Portuguese sentence for the log
        self.assertEqual(self.files(), [])

    def test_a_body_shorter_than_its_length_leaves_no_file(self):
        exchange(self.r.port, request(self.d, "a.txt", b"", length=900), b"x" * 500,
                 close_early=True)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and self.files():
            time.sleep(0.05)
        time.sleep(0.2)
        self.assertEqual(self.files(), [])

    def test_a_second_file_of_the_same_name_is_numbered_and_the_first_kept(self):
        for body in (b"first", b"second", b"third"):
            got, text = exchange(self.r.port, request(self.d, "a.txt", body), body)
            self.assertEqual(got, 200)
        self.assertEqual(self.files(), ["a (1).txt", "a (2).txt", "a.txt"])
        with open(os.path.join(self.out, "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"first")

    def test_gzip_answer_when_asked(self):
        head = request(self.d, "g.txt", b"z", extra="Accept-Encoding: gzip\r\n")
        with socket.create_connection(("127.0.0.1", self.r.port)) as s:
            s.sendall(head.encode() + b"\r\nz")
            data = b""
            while piece := s.recv(4096):
                data += piece
        header, _, body = data.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Encoding: gzip", header)
        self.assertEqual(gzip.decompress(body), "Recebido: g.txt".encode())

    def test_ten_thousand_bad_requests_in_parallel_write_nothing(self):
        bad = [
            (request(self.d, "a.txt", b"x", session="f" * 36), b"x", False),
            (request(self.d, "..%2F..%2Fescape.txt", b"", length=800), b"y" * 100, True),
            (request(self.d, "a%00b.txt", b"x"), b"x", False),
            (request(self.d, "big.txt", b"", length=10 ** 12), b"", False),
        ]

        def one(i):
            head, body, early = bad[i % len(bad)]
            try:
                return exchange(self.r.port, head, body, close_early=early)[0]
            except OSError:
                return -1

        with concurrent.futures.ThreadPoolExecutor(max_workers=200) as pool:
            statuses = list(pool.map(one, range(10000)))
        self.assertGreater(statuses.count(403), 2000)
        time.sleep(0.5)
        self.assertNothingOutside()
        self.assertEqual(self.files(), [])
        # Still serving after the flood.
        self.assertEqual(exchange(self.r.port, request(self.d, "ok.txt", b"1"), b"1")[0], 200)


def tool(name):
    path = os.path.join(TOOLS, name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("KELVARO_TOOLS has no " + name)
    return path


class Simulator:
    """phone.py as a process, with its commands file and its printed events."""

    def __init__(self, root, *args, netns=None):
        self.commands = os.path.join(root, "commands")
        open(self.commands, "w").close()
        self.log = open(os.path.join(root, "phone.log"), "w+")
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.p = subprocess.Popen(
            prefix + [sys.executable, os.path.join(HERE, "phone.py"), "--out",
                      os.path.join(root, "received"), "--commands", self.commands, *args],
            stdout=self.log, stderr=subprocess.STDOUT)

    def send(self, line):
        with open(self.commands, "a") as f:
            f.write(line + "\n")

    def wait_for(self, text, seconds=20):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.log.seek(0)
            out = self.log.read()
            if text in out:
                return out
            time.sleep(0.05)
        self.log.seek(0)
        raise AssertionError("no %r in:\n%s" % (text, self.log.read()))

    def stop(self):
        self.send("quit")
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


class Listen:
    """kelvaro-listen, the program's own control server, printing each delivery."""

    def __init__(self, prefix=()):
        self.p = subprocess.Popen([*prefix, tool("kelvaro-listen")], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        first = self.p.stdout.readline()
        self.port = int(first.rsplit(":", 1)[1])

    def event(self):
        import json
        return json.loads(self.p.stdout.readline())

    def stop(self):
        self.p.terminate()
        self.p.wait()


class Help(unittest.TestCase):
    def test_help_lists_every_command_and_the_defaults(self):
        import inspect
        import re
        text = phone.parser().format_help()
        commands = text[text.index("Commands, "):]
        verbs = re.findall(r'verb (?:==|in) \(?"(\w+)"', inspect.getsource(phone.Phone.command))
        self.assertGreater(len(verbs), 10)
        for verb in verbs:
            if verb != "exit":  # quit's other name
                self.assertRegex(commands, r"\n    %s\b" % verb)
        for default in ("--wait WAIT           seconds to look for the computer (default: 20)",
                        "(default: Telefone de teste)", "(default: Livros)",
                        "(default: .pdf,.epub,.txt)", "(default: 104857600)", "(default: 0)"):
            self.assertIn(default, text)


class AgainstTheProgramsTools(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_control_lines_as_the_program_decodes_them(self):
        listen = Listen()
        sim = Simulator(self.root, "--control", "127.0.0.1:%d" % listen.port, "--device",
                        "Pixel 8", "--max-bytes", "5000")
        try:
            idle = listen.event()
            self.assertEqual((idle["event"], idle["Type"], idle["Device"]),
                             ("target", "idle", "Pixel 8"))
            first = listen.event()
            self.assertEqual((first["Type"], first["Name"], first["Extensions"], first["MaxBytes"]),
                             ("target", "Livros", ".pdf,.epub,.txt", 5000))
            sim.send("zip")
            zipped = listen.event()
            self.assertEqual(zipped["Extensions"], ".zip")
            self.assertNotEqual(zipped["Session"], first["Session"])  # a fresh one per offer
            sim.send("resend")
            self.assertEqual(listen.event(), zipped)
            sim.send("bad")
            self.assertEqual(listen.event(),
                             {"event": "refused", "reason": "Device must be 1 to 128 bytes"})
            self.assertEqual(listen.event()["event"], "none")
            sim.wait_for("closed by the computer")
            sim.send("connect")
            self.assertEqual(listen.event()["Type"], "idle")
            sim.send("disconnect")
            self.assertEqual(listen.event()["event"], "none")
        finally:
            sim.stop()
            listen.stop()

    def test_listen_prints_the_send_that_reaches_each_destination(self):
        listen = Listen()
        sim = Simulator(self.root, "--control", "127.0.0.1:%d" % listen.port, "--extensions",
                        ".txt", "--max-bytes", "5000")
        try:
            self.assertEqual(listen.event()["Type"], "idle")
            first = listen.event()
            words = listen.p.stderr.readline().split()
            self.assertEqual(words, ["kelvaro-send", "--host", "127.0.0.1", "--port",
                                     str(first["Port"]), "--route", first["Route"], "--session",
                                     first["Session"], "--extensions", ".txt", "--max-bytes",
                                     "5000"])
            path = os.path.join(self.root, "notas.txt")
            with open(path, "wb") as f:
                f.write(b"nota\n" * 100)
            done = subprocess.run([tool(words[0]), *words[1:], path], capture_output=True,
                                  text=True, timeout=60)
            self.assertEqual(done.stdout, "notas.txt    Recebido: notas.txt\n")
            self.assertEqual(done.returncode, 0)
            with open(os.path.join(self.root, "received", "notas.txt"), "rb") as f:
                self.assertEqual(f.read(), b"nota\n" * 100)
        finally:
            sim.stop()
            listen.stop()

    def test_uploads_from_the_programs_send_arrive_byte_for_byte(self):
        send = tool("kelvaro-send")
        out = os.path.join(self.root, "received")
        r = phone.Receiver(out, "127.0.0.1", 0)
        d = phone.Destination("T", "Livros", ".pdf,.txt", 1 << 20)
        r.destination = d
        try:
            name = "Relatório final 1+1 & 50%.txt"
            files = {name: os.urandom(300000), "grande.pdf": os.urandom((1 << 20) + 1),
                     "foto.jpg": b"jpg"}
            paths = []
            for n, body in files.items():
                paths.append(os.path.join(self.root, n))
                with open(paths[-1], "wb") as f:
                    f.write(body)
            done = subprocess.run(
                [send, "--host", "127.0.0.1", "--port", str(r.port), "--route", d.route,
                 "--session", d.session, *paths], capture_output=True, text=True, timeout=60)
            self.assertIn("Recebido: " + name, done.stdout)
            self.assertIn("Envio recusado (413).", done.stdout)
            self.assertIn("Envio recusado (415).", done.stdout)
            self.assertEqual(os.listdir(out), [name])
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).digest(),
                                 hashlib.sha256(files[name]).digest())
        finally:
            r.close()

    def test_discovery_between_two_namespaces(self):
        if os.geteuid() != 0:
            self.skipTest("network namespaces need root")
        announce = tool("kelvaro-announce")
        tag = str(os.getpid())
        computer, handset = "envio-pc-" + tag, "envio-ph-" + tag
        run = lambda *a: subprocess.run(a, check=True)  # noqa: E731
        try:
            for ns in (computer, handset):
                run("ip", "netns", "add", ns)
                run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", computer, "link", "add", "eth0", "type", "veth", "peer", "name",
                "eth0", "netns", handset)
            for ns, address in ((computer, "10.79.0.2/24"), (handset, "10.79.0.1/24")):
                run("ip", "-n", ns, "addr", "add", address, "dev", "eth0")
                run("ip", "-n", ns, "link", "set", "eth0", "up")
                run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0")
            listen = Listen(("ip", "netns", "exec", computer))
            ann = subprocess.Popen(["ip", "netns", "exec", computer, announce, "--name",
                                    "Windows 0042", "--port", str(listen.port)],
                                   stdout=subprocess.DEVNULL)
            sim = Simulator(self.root, netns=handset)
            try:
                sim.wait_for("found Windows 0042")
                sim.wait_for("connecting to 10.79.0.2:%d" % listen.port)
                self.assertEqual(listen.event()["Type"], "idle")
                target = listen.event()
                self.assertEqual(target["peer"].rsplit(":", 1)[0], "10.79.0.1")
                ann.terminate()
                ann.wait()
                sim.wait_for("gone Windows 0042")
            finally:
                if ann.poll() is None:
                    ann.kill()
                sim.stop()
                listen.stop()
        finally:
            for ns in (computer, handset):
                subprocess.run(["ip", "netns", "delete", ns], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main()
