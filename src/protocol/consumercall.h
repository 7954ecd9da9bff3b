#pragma once
// Calls into frame and stream consumers. Consumers are other people's windows: one that fails
// must not stop the stream or keep a run from starting. A failure is counted and said once in the
// status log (a line per frame would bury the log); later ones are only counted.

#include <exception>

class KametSession;

void NoteConsumerFailure(KametSession& s, const std::exception& e);

template <typename Fn> void CallConsumer(KametSession& s, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        NoteConsumerFailure(s, e);
    }
}
