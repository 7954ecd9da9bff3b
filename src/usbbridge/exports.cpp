// The three exports, forwarded to the process's bridge (see exports.h for when it is made).

#include "exports.h"

#include "kamet202.h"

#include <mutex>

namespace kamet202 {
namespace {
std::atomic<BridgeCore*> g_bridge{nullptr};
std::atomic<BridgeMaker> g_maker{nullptr};
std::mutex g_making;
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
    std::lock_guard<std::mutex> lock(g_making);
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
