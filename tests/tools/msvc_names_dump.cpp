// For the test that holds qor-host's readable forms of decorated names
// against llvm-undname (msvc_names_check.py): every decorated name that the
// given Windows modules export, one a line, with the form check-imports
// would show, or "(not read)". Built natively and for Windows, so the
// reading of qor-host.exe itself is what is compared under Wine.
//
//   msvc-names-dump MODULE...     lines "<decorated>\t<readable or (not read)>"
#include <cstdio>
#include <string>

#include "modules/msvc_names.h"
#include "modules/pe_image.h"

int main(int argc, char** argv) {
    int nStatus = 0;
    for (int i = 1; i < argc; ++i) {
        qorhost::PeImage image;
        std::string why;
        if (!image.Load(argv[i], &why)) {
            std::fprintf(stderr, "msvc-names-dump: %s\n", why.c_str());
            nStatus = 2;
            continue;
        }
        for (const qorhost::PeExport& e : image.Exports()) {
            if (e.strName.empty() || e.strName[0] != '?') continue;
            qorhost::MsvcName name;
            bool bRead = qorhost::ReadMsvcName(e.strName, &name);
            std::printf("%s\t%s\n", e.strName.c_str(), bRead ? name.strReadable.c_str() : "(not read)");
        }
    }
    return nStatus;
}
