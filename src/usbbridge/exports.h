#pragma once
// The process's one bridge. A back end either sets it at load, or names at load how to make it:
// then it is made at the first read or write, so a program that loads the library but talks to
// another port runs no reader and no ticker. Either way the back end frees it at unload.

#include "bridgecore.h"

namespace kamet202 {
using BridgeMaker = BridgeCore* (*)();
void SetBridgeMaker(BridgeMaker make);
void SetLoadedBridge(BridgeCore* bridge);
// The bridge, made now when there is none yet and a maker is set.
BridgeCore* LoadedBridge();
// The bridge if there is one; never makes it.
BridgeCore* ExistingBridge();
} // namespace kamet202
