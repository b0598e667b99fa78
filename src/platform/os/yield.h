#pragma once

namespace qvn {

// Lets pending events run (FTP events, timers, button clicks). When nothing is pending
// it sleeps in the event loop for at most 20 milliseconds, so a polling wait
// neither spins a core nor delays an event by more than that.
void yieldToEventLoop();

}  // namespace qvn
