#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <optional>
#include <vector>

#include "net/interfaces.hpp"
#include "net/socket_sys.hpp"
#include "base/text.hpp"

namespace envio::net {

Result<std::vector<Interface>> listInterfaces() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The documented way: start with 15 KB and grow to what the call asks for.
    std::vector<unsigned char> buffer(15 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG code = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && code == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        code = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<Interface> interfaces;
    if (code == ERROR_NO_DATA) return interfaces;
    if (code != NO_ERROR) return systemError("GetAdaptersAddresses", static_cast<int>(code));

    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        Interface i;
        i.name = a->FriendlyName ? toUtf8(a->FriendlyName) : std::string(a->AdapterName);
        i.index4 = a->IfIndex;
        // Wine reports Ipv6IfIndex as 0 on every adapter; there the one index serves both.
        i.index6 = a->Ipv6IfIndex != 0 ? a->Ipv6IfIndex : a->IfIndex;
        i.up = a->OperStatus == IfOperStatusUp;
        i.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
        i.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            const std::optional<Endpoint> end = sa ? fromSockaddr(*sa) : std::nullopt;
            if (!end) continue;
            IpAddress address = end->address;
            address.prefixLength = u->OnLinkPrefixLength;
            i.addresses.push_back(address);
        }
        interfaces.push_back(std::move(i));
    }
    return interfaces;
}

Result<std::string> hostName() {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size))
        return systemError("GetComputerNameExW", static_cast<int>(GetLastError()));
    if (size == 0) return Error{ErrorKind::system, "GetComputerNameExW: empty host name"};
    return toUtf8(std::wstring_view(name, size));
}

}  // namespace envio::net
