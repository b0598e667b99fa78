#pragma once

namespace qvn {

// Lets pending events run (FTP events, timers, button clicks). When nothing is pending
// it sleeps in the event loop for at most 20 milliseconds, so a polling wait
// neither spins a core nor delays an event by more than that.
void yieldToEventLoop();

// Lets the events already pending run and returns: for a pause in work that goes on at
// once (a finished transfer, a copy between chunks), where a wait would only add time.
void letPendingEventsRun();

}  // namespace qvn
