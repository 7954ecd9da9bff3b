// Load and unload of kamet202.dll.

#include "exports.h"
#include "win32bridge.h"

namespace {
// Both objects are created on process attach and deleted on detach, and the bridge keeps a
// reference to the device.
kamet202::Win32Device* g_device = nullptr;
kamet202::Win32Bridge* g_win32Bridge = nullptr;
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_device = new kamet202::Win32Device();
        g_win32Bridge = new kamet202::Win32Bridge(*g_device, kamet202::Win32Bridge::Names(), true);
        kamet202::SetLoadedBridge(g_win32Bridge);
        break;
    case DLL_PROCESS_DETACH:
        kamet202::SetLoadedBridge(nullptr);
        // A non-null reserved on detach means the process is exiting, so Unload waits for no other
        // threads.
        if (g_win32Bridge) g_win32Bridge->Unload(reserved != nullptr);
        delete g_win32Bridge;
        g_win32Bridge = nullptr;
        // The device is deleted only after the bridge that refers to it.
        delete g_device;
        g_device = nullptr;
        break;
    default:
        break;
    }
    return TRUE;
}
