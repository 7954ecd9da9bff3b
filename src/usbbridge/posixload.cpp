// Load and unload of the shared library on POSIX systems. Loading only says how the bridge is
// made: its reader and ticker start at the program's first read or write, so a program that
// links the library and streams from another port (a serial adapter, the DEMO car) spends
// nothing on it. Unloading stops them.

#include "exports.h"
#include "posixbridge.h"
#include "standin.h"

namespace {

kamet202::SocketDevice* g_device = nullptr;
kamet202::PosixBridge* g_posixBridge = nullptr;

kamet202::BridgeCore* makeBridge() {
    const std::string path = kamet202::standin::DevicePath();
    g_device = new kamet202::SocketDevice(path);
    g_posixBridge =
        new kamet202::PosixBridge(*g_device, kamet202::PosixBridge::Names::ForDevice(path));
    return g_posixBridge;
}

__attribute__((constructor)) void kamet202Load() {
    kamet202::SetBridgeMaker(&makeBridge);
}

__attribute__((destructor)) void kamet202Unload() {
    kamet202::SetBridgeMaker(nullptr);
    kamet202::SetLoadedBridge(nullptr);
    delete g_posixBridge;
    g_posixBridge = nullptr;
    delete g_device;
    g_device = nullptr;
}

} // namespace
