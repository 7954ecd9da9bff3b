#pragma once
// The process's one bridge, created at load and freed at unload by the back end.

#include "bridgecore.h"

namespace kamet202 {
void SetLoadedBridge(BridgeCore* bridge);
BridgeCore* LoadedBridge();
} // namespace kamet202
