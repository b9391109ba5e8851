#pragma once

#include <csignal>
#include <cstddef>

#include <signal.h>

// Sends signals to a handler for its lifetime, then puts back what it found. A signal the process
// was started to ignore stays ignored: HUP under nohup, so that a program outlives the terminal it
// was started from.
template <std::size_t count> class CaughtSignals
{
public:
    CaughtSignals(const int (&which)[count], void (*handler)(int)) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            signals[i] = which[i];
            if (::sigaction(which[i], nullptr, &previous[i]) == 0 &&
                previous[i].sa_handler != SIG_IGN)
                std::signal(which[i], handler);
        }
    }

    ~CaughtSignals()
    {
        for (std::size_t i = 0; i < count; ++i)
            ::sigaction(signals[i], &previous[i], nullptr);
    }

    CaughtSignals(const CaughtSignals&) = delete;
    CaughtSignals& operator=(const CaughtSignals&) = delete;

private:
    int signals[count] = {};
    struct sigaction previous[count] = {};
};
