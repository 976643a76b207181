#include <winsock2.h>
// Before iphlpapi.h: the notification functions are declared only after ws2ipdef.h.
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <array>

#include "base/unique_any.hpp"
#include "net/socket_sys.hpp"
#include "net/watch.hpp"

namespace envio::net {

namespace {

using unique_event = unique_any<HANDLE, &::CloseHandle>;
// Deregistering waits for a callback under way to return, so none runs once its owner has gone.
// Wine hands out a null handle for a registration that never calls back.
using unique_notification = unique_any<HANDLE, &::CancelMibChangeNotify2>;

// Runs on a thread of the system's; all it does is raise the event it was registered with.
template <class Row>
VOID NETIOAPI_API_ signalChange(PVOID event, Row*, MIB_NOTIFICATION_TYPE) {
    SetEvent(static_cast<HANDLE>(event));
}

// An overlapped SIO_ADDRESS_LIST_CHANGE: it completes once the addresses of its socket's family
// change and must then be asked again. Under Wine it is the only report that works, and only for
// IPv4 addresses (it completes on sockets of both families then).
class AddressListChange {
public:
    AddressListChange() = default;
    AddressListChange(const AddressListChange&) = delete;
    AddressListChange& operator=(const AddressListChange&) = delete;
    ~AddressListChange() {
        // The system writes into overlapped_ until the request has ended.
        if (!asked_) return;
        DWORD bytes = 0, flags = 0;
        if (CancelIoEx(reinterpret_cast<HANDLE>(socket_.get()), &overlapped_) ||
            GetLastError() == ERROR_NOT_FOUND)
            WSAGetOverlappedResult(socket_.get(), &overlapped_, &bytes, TRUE, &flags);
    }

    Result<> open(int family) {
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) return systemError("CreateEvent", static_cast<int>(GetLastError()));
        socket_.reset(WSASocketW(family, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
        if (!socket_) return systemError("socket", lastError());
        return ask();
    }

    HANDLE event() const { return event_.get(); }

    // Once the event is raised: takes the outcome in and asks again. A request that failed also
    // means that something changed.
    Result<> renew() {
        DWORD bytes = 0, flags = 0;
        if (!WSAGetOverlappedResult(socket_.get(), &overlapped_, &bytes, FALSE, &flags) &&
            lastError() == WSA_IO_INCOMPLETE)
            return {};
        asked_ = false;
        return ask();
    }

private:
    Result<> ask() {
        ResetEvent(event_.get());
        overlapped_ = {};
        overlapped_.hEvent = event_.get();
        DWORD bytes = 0;
        if (WSAIoctl(socket_.get(), SIO_ADDRESS_LIST_CHANGE, nullptr, 0, nullptr, 0, &bytes,
                     &overlapped_, nullptr) != 0) {
            const int code = lastError();
            if (code != WSA_IO_PENDING) return systemError("SIO_ADDRESS_LIST_CHANGE", code);
        }
        asked_ = true;
        return {};
    }

    unique_event event_;
    unique_socket socket_;
    OVERLAPPED overlapped_{};
    bool asked_ = false;
};

class ChangeWatch final : public InterfaceWatch {
public:
    Result<> open() {
        closed_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        changed_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!closed_ || !changed_) return systemError("CreateEvent", static_cast<int>(GetLastError()));
        for (std::size_t i = 0; i < lists_.size(); ++i)
            if (auto asked = lists_[i].open(i == 0 ? AF_INET : AF_INET6); !asked) return asked;
        // Windows reports link changes through interfaces_, and IPv6 addresses (also one that
        // finishes duplicate address detection) through addresses_; Wine registers both
        // without ever calling back.
        HANDLE handle = nullptr;
        DWORD code = NotifyUnicastIpAddressChange(AF_UNSPEC, &signalChange<MIB_UNICASTIPADDRESS_ROW>,
                                                  changed_.get(), FALSE, &handle);
        if (code != NO_ERROR) return systemError("NotifyUnicastIpAddressChange", static_cast<int>(code));
        addresses_.reset(handle);
        handle = nullptr;
        code = NotifyIpInterfaceChange(AF_UNSPEC, &signalChange<MIB_IPINTERFACE_ROW>, changed_.get(),
                                       FALSE, &handle);
        if (code != NO_ERROR) return systemError("NotifyIpInterfaceChange", static_cast<int>(code));
        interfaces_.reset(handle);
        return {};
    }

    Result<> wait() override {
        // When several are raised the first wins: a closed watch reports nothing else.
        const HANDLE events[] = {closed_.get(), changed_.get(), lists_[0].event(), lists_[1].event()};
        const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(std::size(events)), events, FALSE,
                                                  INFINITE);
        if (woke == WAIT_OBJECT_0) return ioError(ErrorKind::closed, "watch", "interfaces", kClosed);
        if (woke == WAIT_FAILED)
            return systemError("WaitForMultipleObjects", static_cast<int>(GetLastError()));
        // Every report that has arrived is taken in now, so reports that come together wake the
        // caller once. Each request is asked again before returning: a change from now on wakes
        // the next wait, and the caller's reading of the list sees any change before.
        WaitForSingleObject(changed_.get(), 0);
        for (AddressListChange& list : lists_)
            if (WaitForSingleObject(list.event(), 0) == WAIT_OBJECT_0)
                if (auto asked = list.renew(); !asked) return asked;
        return {};
    }

    void close() override { SetEvent(closed_.get()); }

private:
    unique_event closed_;   // manual reset: stays raised
    unique_event changed_;  // auto reset, raised by the callbacks
    // Each socket hears of its own family's addresses only: IPv4, IPv6.
    std::array<AddressListChange, 2> lists_;
    // After changed_, so that they are deregistered before it is closed.
    unique_notification addresses_;
    unique_notification interfaces_;
};

}  // namespace

Result<std::unique_ptr<InterfaceWatch>> InterfaceWatch::open() {
    if (auto started = startWinsock(); !started) return started.error();
    std::unique_ptr<ChangeWatch> watch(new ChangeWatch);
    if (auto opened = watch->open(); !opened) return opened.error();
    return std::unique_ptr<InterfaceWatch>(std::move(watch));
}

}  // namespace envio::net
