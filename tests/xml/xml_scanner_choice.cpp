// Linked into every XML test: QOR_XML_SCANNER=plain in the environment makes
// the whole run parse with the portable scanner instead of the processor's
// best, so that CTest runs each XML suite once with either (the second run
// is named <suite>.plain). The library itself reads no environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"
#include "xml/xml_document.h"

namespace {

bool PlainWanted() {
    const char* sz = std::getenv("QOR_XML_SCANNER");
    return sz && std::strcmp(sz, "plain") == 0;
}

const bool g_bApplied = [] {
    if (PlainWanted()) CXmlDocument::ForcePlainScanner(true);
    return true;
}();

// The run parses with the scanner it is named after.
TEST(XmlScannerTest, RunUsesTheChosenScanner) {
    ASSERT_TRUE(g_bApplied);
    if (PlainWanted())
        EXPECT_EQ(CXmlDocument::ActiveScanner(), CXmlDocument::Scanner::Plain);
    else if (qor::platform::CpuHasSse2())
        EXPECT_EQ(CXmlDocument::ActiveScanner(), CXmlDocument::Scanner::Sse2);
    else
        EXPECT_EQ(CXmlDocument::ActiveScanner(), CXmlDocument::Scanner::Plain);
}

}  // namespace
