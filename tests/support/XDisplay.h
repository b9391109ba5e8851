#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quarn::test
{
// A display shared by many tests has refused a connection for a moment on a loaded machine, and
// the framework tries only twice, at once, and then goes on without one: its first window crashed
// the host. A connection is awaited here for a while, the first refusal told in the log.
inline Display* openDisplayPatiently()
{
    static constexpr int attempts = 100; // 10 s in all
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        if (Display* display = XOpenDisplay(nullptr))
        {
            if (attempt > 1)
                std::fprintf(stderr, "note: the display answered at attempt %d\n", attempt);
            return display;
        }
        if (attempt == 1)
            std::fprintf(stderr, "note: the display %s refused a connection; waiting\n",
                         std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "(unset)");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}
} // namespace quarn::test
