// The three exports, forwarded to the bridge the back end created when the library was loaded.

#include "exports.h"

#include "kamet202.h"

namespace kamet202 {
namespace {
std::atomic<BridgeCore*> g_bridge{nullptr};
}

void SetLoadedBridge(BridgeCore* bridge) {
    g_bridge.store(bridge);
}
BridgeCore* LoadedBridge() {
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
    kamet202::BridgeCore* b = kamet202::LoadedBridge();
    return b ? b->Stop() : 0;
}

} // extern "C"
