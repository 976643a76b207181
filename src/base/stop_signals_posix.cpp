#include "base/stop_signals.hpp"

#include <pthread.h>

namespace envio {

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // The terminal closed, or Ctrl-\ typed: the phone would otherwise list a computer that is
    // gone.
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

int StopSignals::wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
    return signal;
}

}  // namespace envio
