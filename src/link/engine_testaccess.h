#pragma once
// White-box access to the engine's session and port front end, for tests only. The program
// itself reaches the link through the engine's commands and queries; nothing under src/ includes
// this header.

#include "link/ecuport.h"
#include "link/engine.h"
#include "protocol/session.h"

struct KametEngineTestAccess {
    static KametSession& session(KametEngine& engine) { return *engine.m_session; }
    static TECUPort& port(KametEngine& engine) { return *engine.m_port; }
    static SearchSequence& search(KametEngine& engine) { return *engine.m_search; }
};

inline KametSession& testSession(KametEngine& engine) {
    return KametEngineTestAccess::session(engine);
}
inline TECUPort& testPort(KametEngine& engine) {
    return KametEngineTestAccess::port(engine);
}
inline SearchSequence& testSearch(KametEngine& engine) {
    return KametEngineTestAccess::search(engine);
}
