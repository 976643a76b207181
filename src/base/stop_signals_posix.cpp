#include "base/stop_signals.hpp"

#include <pthread.h>

namespace envio {

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void StopSignals::wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
}

}  // namespace envio
