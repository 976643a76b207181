// SIGINT, SIGTERM, SIGHUP and SIGQUIT, on which the console programs stop, saying goodbye
// first: POSIX only.
#pragma once

#include <signal.h>

namespace envio {

// Holds the signals back from every thread, so that one thread takes them with wait() rather
// than the process being ended wherever they land.
class StopSignals {
public:
    // Blocks them in the calling thread and so in every thread it starts later: make this
    // before starting any thread.
    StopSignals();
    // Until one of them comes; its number.
    int wait() const;

private:
    sigset_t set_;
};

}  // namespace envio
