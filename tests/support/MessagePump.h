#pragma once

// Runs the message loop on the calling (message) thread for a while, so timers fire and
// asynchronous updates are delivered, as they are in a host.
void pumpMessages(int milliseconds);
