// Load and unload of the shared library on POSIX systems: the reader starts when the program
// that links the library starts, and stops when it ends, as on Windows.

#include "exports.h"
#include "posixbridge.h"
#include "standin.h"

namespace {

kamet202::SocketDevice* g_device = nullptr;
kamet202::PosixBridge* g_posixBridge = nullptr;

__attribute__((constructor)) void kamet202Load() {
    const std::string path = kamet202::standin::DevicePath();
    g_device = new kamet202::SocketDevice(path);
    g_posixBridge =
        new kamet202::PosixBridge(*g_device, kamet202::PosixBridge::Names::ForDevice(path));
    kamet202::SetLoadedBridge(g_posixBridge);
}

__attribute__((destructor)) void kamet202Unload() {
    kamet202::SetLoadedBridge(nullptr);
    delete g_posixBridge;
    g_posixBridge = nullptr;
    delete g_device;
    g_device = nullptr;
}

} // namespace
