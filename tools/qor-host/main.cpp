// qor-host: a command-line host that loads the plug-in at run time, exactly
// as the host application does, and drives its slots.
#include <cstdio>
#include <cstring>
#include <string>

#include <qor/QOR_NetClient.h>

#include "platform/platform.h"

namespace {

void PrintLog(void*, const CQOR_INetClient*, unsigned int nCode, const char* pszText) {
    std::printf("  log %u: %s\n", nCode, pszText);
}

std::string DefaultPluginPath(const char* argv0) {
    std::string dir(argv0);
    std::size_t slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/QOR_RIVurAzivuz" + qor::platform::ModuleExtension();
}

}  // namespace

int main(int argc, char** argv) {
    std::string strPlugin = DefaultPluginPath(argv[0]);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--plugin") == 0) strPlugin = argv[i + 1];

    std::string strError;
    void* hModule = qor::platform::LoadModule(strPlugin.c_str(), &strError);
    if (hModule == nullptr) {
        std::fprintf(stderr, "qor-host: cannot load %s: %s\n", strPlugin.c_str(), strError.c_str());
        return 2;
    }
    auto pfnCreate = reinterpret_cast<CQOR_INetClient* (*)()>(qor::platform::FindSymbol(hModule, "CreateInstance"));
    auto pfnClassID = reinterpret_cast<const char* (*)()>(qor::platform::FindSymbol(hModule, "GetClassID"));
    auto pfnInfo = reinterpret_cast<PLUGIN_INFO* (*)()>(qor::platform::FindSymbol(hModule, "GetPluginInfo"));
    if (!pfnCreate || !pfnClassID || !pfnInfo) {
        std::fprintf(stderr, "qor-host: %s lacks CreateInstance, GetClassID or GetPluginInfo\n", strPlugin.c_str());
        return 2;
    }
    QOR_NetClient_SetLogSink(&PrintLog, nullptr);
    PLUGIN_INFO* pInfo = pfnInfo();
    std::printf("plug-in  %s\nclass    %s\ninfo     %d %s\n", strPlugin.c_str(), pfnClassID(), pInfo->nVersion,
                pInfo->pszBuild);
    CQOR_INetClient* pClient = pfnCreate();
    if (pClient == nullptr) {
        std::fprintf(stderr, "qor-host: CreateInstance gave no object\n");
        return 1;
    }
    std::printf("startup  %d\n", pClient->QOR_Startup(0, nullptr));
    std::printf("version  0x%08X\n", static_cast<unsigned>(pClient->QOR_GetSDKVersion()));
    std::printf("cleanup  %d\n", pClient->QOR_Cleanup());
    pClient->QOR_Release();
    QOR_NetClient_SetLogSink(nullptr, nullptr);
    qor::platform::FreeModule(hModule);
    return 0;
}
