#!/usr/bin/python3
"""The phone's side of the wire, for trying and testing the program without the Android app.

Finds the computer by DNS-SD, opens the control connection, offers a destination, and receives
the uploads into a folder, checking each request as the app does. Written against Python's own
sockets and HTTP server and Debian's python3-zeroconf, so that it shares no code with the program.

    tools/phone/phone.py [--instance NAME] [--out DIR] [--device D] [--name N]
                         [--extensions LIST] [--max-bytes N] [--port P] [--control HOST:PORT]
                         [--offer-port P] [--commands FILE]

Commands, one per line on standard input (or appended to --commands FILE):
    idle                     the app is open but no library is
    target [NAME [EXT [MAX]]] offer a destination (defaults: the options)
    zip                      offer a destination that takes one .zip only
    resend                   send the last line again
    bad                      send a line the computer must refuse
    disconnect               close the control connection
    connect                  find and connect again
    browse                   hang up, forget what was found, and find and connect again
    slow [KBPS]              receive at most KBPS kilobytes a second (none or 0: at full speed)
    sleep SECONDS            wait before the next command
    quit                     end
Every event is printed as one line starting with "phone: ".
"""

import argparse
import gzip
import hashlib
import http.server
import os
import secrets
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
import uuid

SERVICE = "_kelvaro._tcp.local."
NAME_LIMIT = 200  # bytes of a saved name; longer names keep their extension and lose the middle
HANDLERS = 64     # requests served at once; further connections wait in the listen backlog
READ_TIMEOUT = 30  # seconds a request may stall before its connection is dropped
CHUNK = 1 << 20
SLOW_CHUNK = 1 << 14  # pieces of a slowed-down upload, small enough to keep its pace even

print_lock = threading.Lock()


def say(*parts):
    with print_lock:
        print("phone:", *parts, flush=True)


def safe_name(raw):
    """The decoded X-File-Name reduced to a plain file name inside the folder, or None."""
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in raw):
        return None
    name = raw.replace("\\", "/").rsplit("/", 1)[-1]
    name = name.rsplit(":", 1)[-1]  # a drive prefix such as C:
    if name in ("", ".", "..") or name.startswith("."):
        return None
    encoded = name.encode("utf-8")
    if len(encoded) > NAME_LIMIT:
        stem, dot, ext = name.rpartition(".")
        ext = (dot + ext) if dot and len((dot + ext).encode()) <= 32 else ""
        stem = name[: len(name) - len(ext)] if ext else name
        budget = NAME_LIMIT - len(ext.encode())
        stem = stem.encode("utf-8")[:budget].decode("utf-8", "ignore")
        name = stem + ext
    return name


def extension(name):
    dot = name.rfind(".")
    return name[dot:].lower() if dot >= 0 else ""


def hang_up(conn):
    # A close alone neither wakes the thread blocked reading it nor sends the FIN while that
    # read holds the socket.
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()


class Destination:
    def __init__(self, device, name, extensions, max_bytes):
        self.device, self.name = device, name
        self.extensions, self.max_bytes = extensions, max_bytes
        self.route, self.session = str(uuid.uuid4()), str(uuid.uuid4())


class Receiver:
    """The upload server on Port: accepts only what the current destination allows."""

    def __init__(self, out, address="0.0.0.0", port=0):
        self.out = os.path.realpath(out)
        os.makedirs(self.out, exist_ok=True)
        self.destination = None  # replaced whole, read by handler threads
        self.rate = 0  # bytes a second that uploads are read at; 0: as fast as they come
        self.slots = threading.BoundedSemaphore(HANDLERS)
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = READ_TIMEOUT

            def log_message(self, *args):
                pass

            def do_POST(self):
                receiver.handle(self)

            def refuse_method(self):
                receiver.answer(self, 405, "Método não permitido.")

            do_GET = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = refuse_method

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            request_queue_size = 128

            def process_request(self, request, client_address):
                receiver.slots.acquire()
                super().process_request(request, client_address)

            def process_request_thread(self, request, client_address):
                try:
                    super().process_request_thread(request, client_address)
                finally:
                    receiver.slots.release()

        self.server = Server((address, port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def answer(self, h, status, text):
        body = text.encode("utf-8")
        h.send_response(status)
        h.send_header("Content-Type", "text/plain; charset=utf-8")
        if "gzip" in h.headers.get("Accept-Encoding", "") and status == 200:
            body = gzip.compress(body)
            h.send_header("Content-Encoding", "gzip")
        h.send_header("Content-Length", str(len(body)))
        h.send_header("Connection", "close")
        h.close_connection = True
        h.end_headers()
        h.wfile.write(body)

    def handle(self, h):
        d = self.destination
        if d is None or h.path != "/" + d.route + "/upload":
            return self.answer(h, 404, "Destino não encontrado.")
        if h.headers.get("X-Upload-Session") != d.session:
            return self.answer(h, 403, "Sessão de envio inválida.")
        if h.headers.get("Transfer-Encoding") is not None:
            return self.answer(h, 411, "Tamanho do arquivo não informado.")
        length = h.headers.get("Content-Length", "")
        if not length.isascii() or not length.isdigit():
            return self.answer(h, 411, "Tamanho do arquivo não informado.")
        size = int(length)
        try:
            raw = urllib.parse.unquote_to_bytes(h.headers.get("X-File-Name", "")).decode("utf-8")
        except UnicodeDecodeError:
            raw = None
        name = safe_name(raw) if raw is not None else None
        if name is None:
            return self.answer(h, 400, "Nome de arquivo inválido.")
        if extension(name) not in d.extensions.split(","):
            return self.answer(h, 415, "Formato não aceito por este destino.")
        if size == 0 or size > d.max_bytes:
            return self.answer(h, 413, "Arquivo vazio ou acima do limite deste destino.")
        self.save(h, name, size)

    def save(self, h, name, size):
        temp = os.path.join(self.out, ".partial-" + secrets.token_hex(8))
        digest = hashlib.sha256()
        start = time.monotonic()
        got = 0
        say("receiving", name, size, "bytes")
        try:
            with open(temp, "xb") as f:
                while got < size:
                    rate = self.rate
                    piece = h.rfile.read1(min(CHUNK if rate == 0 else SLOW_CHUNK, size - got))
                    if not piece:
                        break
                    f.write(piece)
                    digest.update(piece)
                    got += len(piece)
                    if rate:
                        time.sleep(max(0.0, start + got / rate - time.monotonic()))
            if got < size:
                say("aborted", name, got, "of", size, "bytes")
                h.close_connection = True
                return
            final = self.place(temp, name)
        except OSError as e:
            say("failed", name, e.strerror or str(e))
            h.close_connection = True
            return
        finally:
            if os.path.exists(temp):
                os.unlink(temp)
        seconds = max(time.monotonic() - start, 1e-9)
        saved = os.path.basename(final)
        say("received", saved, size, "bytes", "%.3f s" % seconds,
            "%.1f MB/s" % (size / seconds / 1e6), "sha256", digest.hexdigest())
        self.answer(h, 200, "Recebido: " + saved)

    def place(self, temp, name):
        """Links the finished file under its name, or a numbered one; never replaces a file."""
        stem, ext = name, ""
        dot = name.rfind(".")
        if dot > 0:
            stem, ext = name[:dot], name[dot:]
        for n in range(10000):
            final = os.path.join(self.out, name if n == 0 else "%s (%d)%s" % (stem, n, ext))
            try:
                os.link(temp, final)
                return final
            except FileExistsError:
                continue
        raise OSError("no free name for " + name)


def find(instance, seconds):
    """The (name, IPv4 address, port) of the chosen instance, listing what was found."""
    from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

    zc = Zeroconf(ip_version=IPVersion.V4Only)
    seen = {}
    lock = threading.Lock()

    def changed(zeroconf, service_type, name, state_change):
        with lock:
            if state_change is ServiceStateChange.Added and name not in seen:
                seen[name] = True
                say("found", name[: -len(SERVICE) - 1])
            elif state_change is ServiceStateChange.Removed and name in seen:
                del seen[name]
                say("gone", name[: -len(SERVICE) - 1])

    zc.kelvaro_browser = ServiceBrowser(zc, SERVICE, handlers=[changed])
    end = time.monotonic() + seconds
    chosen = None
    while time.monotonic() < end and chosen is None:
        time.sleep(0.1)
        with lock:
            names = list(seen)
        if instance:
            chosen = next((n for n in names if n == instance + "." + SERVICE), None)
        elif len(names) == 1 and time.monotonic() > end - seconds + 2:
            chosen = names[0]  # waited a moment for others to answer too
    if chosen is None:
        say("no instance" if not names else "several instances; choose one with --instance")
        return zc, None
    info = zc.get_service_info(SERVICE, chosen, timeout=3000)
    addresses = info.parsed_addresses(IPVersion.V4Only) if info else []
    if not addresses:
        say("unresolved", chosen)
        return zc, None
    return zc, (chosen[: -len(SERVICE) - 1], addresses[0], info.port)


class Phone:
    def __init__(self, args, receiver):
        self.args, self.receiver = args, receiver
        self.conn = None
        self.last = None
        self.zc = None

    def line(self, record):
        import json
        return json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode() + b"\n"

    def idle_line(self):
        return self.line({"Version": 1, "Type": "idle", "Device": self.args.device})

    def target_line(self, d):
        self.receiver.destination = d
        port = self.args.offer_port or self.receiver.port
        return self.line({"Version": 1, "Port": port, "Type": "target",
                          "Device": d.device, "Name": d.name, "Extensions": d.extensions,
                          "Route": d.route, "Session": d.session, "MaxBytes": d.max_bytes})

    def connect(self):
        if self.args.control:
            host, _, port = self.args.control.rpartition(":")
            where = (host, int(port))
        else:
            if self.zc is None:
                self.zc, found = find(self.args.instance, self.args.wait)
            else:
                found = self.resolve_again()
            if found is None:
                return False
            name, address, port = found
            self.args.instance = name
            where = (address, port)
        say("connecting to %s:%d" % where)
        try:
            conn = socket.create_connection(where, timeout=8)
            greeting = b""
            while len(greeting) < 3:
                piece = conn.recv(3 - len(greeting))
                if not piece:
                    break
                greeting += piece
        except OSError as e:
            say("connection failed:", e.strerror or str(e))
            return False
        if greeting != b"OK\n":
            say("no greeting; got", repr(greeting))
            conn.close()
            return False
        conn.settimeout(None)
        self.conn = conn
        say("connected; greeting OK")
        threading.Thread(target=self.watch, args=(conn,), daemon=True).start()
        return True

    def resolve_again(self):
        from zeroconf import IPVersion
        info = self.zc.get_service_info(SERVICE, self.args.instance + "." + SERVICE, timeout=3000)
        addresses = info.parsed_addresses(IPVersion.V4Only) if info else []
        return (self.args.instance, addresses[0], info.port) if addresses else None

    def watch(self, conn):
        """The computer never writes after the greeting: any end of input is it closing."""
        try:
            while conn.recv(1024):
                pass
        except OSError:
            pass
        if self.conn is conn:
            self.conn = None
            say("control connection closed by the computer")

    def send(self, data, what):
        if self.conn is None:
            say("not connected")
            return
        try:
            self.conn.sendall(data)
            self.last = data
            say("sent", what)
        except OSError as e:
            say("send failed:", e.strerror or str(e))

    def command(self, words):
        a = self.args
        if not words:
            return True
        verb = words[0]
        if verb == "idle":
            self.send(self.idle_line(), "idle")
        elif verb == "target":
            name = words[1] if len(words) > 1 else a.name
            exts = words[2] if len(words) > 2 else a.extensions
            limit = int(words[3]) if len(words) > 3 else a.max_bytes
            self.send(self.target_line(Destination(a.device, name, exts, limit)),
                      "target %s %s %d" % (name, exts, limit))
        elif verb == "zip":
            self.send(self.target_line(Destination(a.device, "Arquivos", ".zip", a.max_bytes)),
                      "target Arquivos .zip %d" % a.max_bytes)
        elif verb == "resend":
            if self.last is not None:
                self.send(self.last, "the same line again")
        elif verb == "bad":
            self.send(b'{"Version":1,"Type":"idle"}\n', "a line without Device")
        elif verb == "disconnect":
            conn, self.conn = self.conn, None
            if conn is not None:
                hang_up(conn)
                say("disconnected")
        elif verb == "connect":
            if self.conn is None and self.connect():
                self.send(self.idle_line(), "idle")
        elif verb == "browse":
            # As a phone that lost the computer: nothing cached from the earlier browse is used.
            conn, self.conn = self.conn, None
            if conn is not None:
                hang_up(conn)
            if self.zc is not None and not self.args.control:
                self.zc.close()
                self.zc = None
            if self.connect():
                self.send(self.idle_line(), "idle")
        elif verb == "slow" and (len(words) == 1 or len(words) == 2 and words[1].isdigit()):
            self.receiver.rate = int(words[1]) * 1000 if len(words) == 2 else 0
            say("receiving at", "full speed" if not self.receiver.rate else words[1] + " kB/s")
        elif verb in ("quit", "exit"):
            return False
        elif verb == "sleep" and len(words) == 2:
            time.sleep(float(words[1]))
        else:
            say("unknown command", " ".join(words))
        return True


def command_lines(path):
    """Lines from standard input, or from a file that others append to, as they arrive."""
    if path is None:
        for line in sys.stdin:
            yield line
        return
    with open(path, "a+", encoding="utf-8") as f:
        f.seek(0)
        pending = ""
        while True:
            piece = f.readline()
            if not piece:
                time.sleep(0.05)
                continue
            pending += piece
            if pending.endswith("\n"):
                yield pending
                pending = ""


class HelpFormat(argparse.RawDescriptionHelpFormatter):
    """The commands as written; each option's default after its help, where it has one."""

    def _get_help_string(self, action):
        text = action.help or ""
        shown = action.default is not None and action.default is not False
        if shown and action.default != argparse.SUPPRESS and "default" not in text:
            text += " (default: %(default)s)"
        return text


def parser():
    """The command line, whose --help lists the commands and every default."""
    p = argparse.ArgumentParser(
        description="The phone's side of the wire.", formatter_class=HelpFormat,
        epilog=__doc__[__doc__.index("Commands, "):])
    p.add_argument("--instance", help="the computer's instance name, such as 'Windows 0042' "
                   "(default: the only one found)")
    p.add_argument("--control", help="HOST:PORT of the control channel, instead of browsing")
    p.add_argument("--wait", type=float, default=20, help="seconds to look for the computer")
    p.add_argument("--out", default="phone-received", help="folder for the received files")
    p.add_argument("--device", default="Telefone de teste", help="the phone's name")
    p.add_argument("--name", default="Livros", help="the destination's name")
    p.add_argument("--extensions", default=".pdf,.epub,.txt", help="what the destination takes")
    p.add_argument("--max-bytes", type=int, default=100 * 1024 * 1024,
                   help="the destination's size limit")
    p.add_argument("--address", default="0.0.0.0", help="address of the upload receiver")
    p.add_argument("--port", type=int, default=0,
                   help="port of the upload receiver (0: one the system chooses)")
    p.add_argument("--offer-port", type=int, default=0,
                   help="the upload port to offer, where another receiver listens on this "
                   "address (0: the simulator's own receiver's)")
    p.add_argument("--commands", help="a file to take commands from as lines are appended "
                   "(default: standard input)")
    p.add_argument("--no-offer", action="store_true",
                   help="connect and send nothing yet (else idle, then target)")
    return p


def main():
    p = parser()
    a = p.parse_args()

    receiver = Receiver(a.out, a.address, a.port)
    say("receiving on port %d into %s" % (receiver.port, receiver.out))
    phone = Phone(a, receiver)
    if not phone.connect():
        return 1
    if not a.no_offer:
        phone.command(["idle"])
        phone.command(["target"])
    for line in command_lines(a.commands):
        if not phone.command(line.split()):
            break
    say("quitting")
    if phone.conn is not None:
        hang_up(phone.conn)
    if phone.zc is not None:
        phone.zc.close()
    receiver.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
