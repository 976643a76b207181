# A real DNS-SD browser for the responder's tests: browses for one service type, resolves every
# instance it finds, and prints what it resolved, one line per field, then exits.
# Usage: browse.py TYPE SECONDS
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

service_type, seconds = sys.argv[1], float(sys.argv[2])
zc = Zeroconf(ip_version=IPVersion.All)
found = []


def changed(zeroconf, service_type, name, state_change):
    if state_change is ServiceStateChange.Added:
        found.append(name)


browser = ServiceBrowser(zc, service_type, handlers=[changed])
end = time.monotonic() + seconds
while not found and time.monotonic() < end:
    time.sleep(0.05)
for name in found:
    info = zc.get_service_info(service_type, name, timeout=3000)
    print("found", name)
    if info is None:
        print("unresolved")
        continue
    print("server", info.server)
    print("port", info.port)
    for address in info.parsed_addresses(IPVersion.All):
        print("address", address)
    for key, value in sorted(info.properties.items()):
        print("txt", key.decode(), (value or b"").decode())
browser.cancel()
zc.close()
