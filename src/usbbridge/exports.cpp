// The three exports, forwarded to the process's bridge (see exports.h for when it is made).

#include "exports.h"

#include "kamet202.h"

#include <atomic>

namespace kamet202 {
namespace {
std::atomic<BridgeCore*> g_bridge{nullptr};
std::atomic<BridgeMaker> g_maker{nullptr};
// Taken while the bridge is made. A flag rather than a mutex: the Windows build's threading model
// has no std::mutex, and making the bridge is rare and short.
std::atomic_flag g_making = ATOMIC_FLAG_INIT;

struct MakingLock {
    MakingLock() {
        while (g_making.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~MakingLock() { g_making.clear(std::memory_order_release); }
    MakingLock(const MakingLock&) = delete;
    MakingLock& operator=(const MakingLock&) = delete;
};
} // namespace

void SetBridgeMaker(BridgeMaker make) {
    g_maker.store(make);
}
void SetLoadedBridge(BridgeCore* bridge) {
    g_bridge.store(bridge);
}
BridgeCore* LoadedBridge() {
    if (BridgeCore* b = g_bridge.load()) return b;
    if (!g_maker.load()) return nullptr;
    // Two threads calling first make one bridge between them.
    const MakingLock lock;
    if (BridgeCore* b = g_bridge.load()) return b;
    const BridgeMaker make = g_maker.load();
    BridgeCore* b = make ? make() : nullptr;
    g_bridge.store(b);
    return b;
}
BridgeCore* ExistingBridge() {
    return g_bridge.load();
}

} // namespace kamet202

extern "C" {

KAMET202_API uint32_t KAMET202_CALL kamet_usb_write_buff(const uint8_t* data, uint32_t /*reserved*/,
                                                         int32_t* count) {
    kamet202::BridgeCore* b = kamet202::LoadedBridge();
    if (b) return b->WriteBuff(data, count);
    if (!count) return 1;
    const bool nothing = *count <= 0;
    *count = 0;
    return nothing ? 0 : 1;
}

KAMET202_API uint32_t KAMET202_CALL kamet_usb_read_buff(uint8_t* dest, uint32_t /*reserved*/,
                                                        int32_t* count) {
    kamet202::BridgeCore* b = kamet202::LoadedBridge();
    if (b) return b->ReadBuff(dest, count);
    if (count) *count = 0;
    return 0;
}

KAMET202_API uint32_t KAMET202_CALL kamet_usb_stop(void) {
    // Nothing to stop when the device was never used: no bridge is made for it.
    kamet202::BridgeCore* b = kamet202::ExistingBridge();
    return b ? b->Stop() : 0;
}

} // extern "C"
