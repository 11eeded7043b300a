// The device road of the file list: the device's record query into the
// record cache, and the XML text rooted in Records that the host gets back.
// The text lives in g_pFileListText, which this file alone replaces and
// frees, under a lock of its own: the host lists from several threads, and
// the storage-server list replaces the same text. A device query holds the
// cache's lock too, and takes the text's lock inside it (never the other
// way round).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/host_time.h"
#include "records/records_internal.h"
#include "sdk/netsdk_api.h"

namespace {

using namespace qor::records;

// The file list last handed to the host; the host borrows it until the next
// list or until unload, when the module's lifetime frees it.
char* g_pFileListText = nullptr;

// Constant-initialised and with nothing to destroy: the module's teardown
// frees the list text through it, whatever the order in which the module's
// files go, and an unload leaves nothing of it behind.
constinit qor::platform::Lock g_csFileListText;

constexpr std::int32_t kQueryBufferSize = int{QOR_RECORD_QUERY_SLOTS} * int{NETSDK_RECORDFILE_SIZE};  // 192000
constexpr std::int32_t kQueryWaitMs = 5000;

// "Y-M-D-h-m-s". Fields the text does not give stay 0.
NETSDK_TIME ReadTime(const char* pszText) {
    const qor::base::HOST_TIME t = qor::base::ParseHostTime(pszText);
    return NETSDK_TIME{t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond};
}

void AppendFormat(std::string& out, const char* pszFormat, ...) {
    char line[128];
    va_list args;
    va_start(args, pszFormat);
    int n = std::vsnprintf(line, sizeof line, pszFormat, args);
    va_end(args);
    if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

void AppendTime(std::string& out, const char* pszElement, const DVR_RECORD_FILE& e, int nOffset) {
    AppendFormat(out, "<%s>%04d-%02d-%02d %02d:%02d:%02d</%s>\r\n", pszElement, EntryField(e, nOffset),
                 EntryField(e, nOffset + 4), EntryField(e, nOffset + 8), EntryField(e, nOffset + 12),
                 EntryField(e, nOffset + 16), EntryField(e, nOffset + 20), pszElement);
}

// The declaration (two blanks before "encoding") and the root start are one
// 53-byte head; the root end is a 10-byte tail without a line end.
std::string BuildFileListText(int nCount) {
    std::string text = "<?xml version=\"1.0\"  encoding=\"GB2312\"?>\r\n<Records>\r\n";
    for (int i = 0; i < nCount; ++i) {
        const DVR_RECORD_FILE& e = g_arrRecordFile[i];
        text += "<Record>\r\n";
        AppendFormat(text, "<FilePath>%d</FilePath>\r\n", EntryField(e, kOffsetFileNumber));
        AppendFormat(text, "<FileLen>%d</FileLen>\r\n", EntryField(e, kOffsetFileLength));
        AppendTime(text, "StartTime", e, kOffsetStartTime);
        AppendTime(text, "EndTime", e, kOffsetEndTime);
        text += "</Record>\r\n";
    }
    text += "</Records>";
    return text;
}

}  // namespace

char* QOR_CurrentFileListText() {
    std::lock_guard<qor::platform::Lock> lock(g_csFileListText);
    return g_pFileListText;
}

std::string QOR_CopyFileListText() {
    std::lock_guard<qor::platform::Lock> lock(g_csFileListText);
    return g_pFileListText != nullptr ? std::string(g_pFileListText) : std::string();
}

char* QOR_ReplaceFileListText(const char* pText, std::size_t nLength) {
    // The new buffer is made before the old one goes, so running out of
    // memory leaves the previous list in place.
    char* pNew = new char[nLength + 1]();
    std::memcpy(pNew, pText, nLength);
    return QOR_AdoptFileListText(pNew);
}

char* QOR_AdoptFileListText(char* pText) {
    std::lock_guard<qor::platform::Lock> lock(g_csFileListText);
    delete[] g_pFileListText;
    g_pFileListText = pText;
    return pText;
}

void QOR_FreeFileListText() {
    std::lock_guard<qor::platform::Lock> lock(g_csFileListText);
    delete[] g_pFileListText;
    g_pFileListText = nullptr;
}

// The query, its writes into the cache, the building of its text and the
// replacement of the list text make one step under the cache's lock, so two
// hosts' threads never get a list with the other's entries in it.
char* QOR_GetDvrFileListByDvr(QOR_FILEPLAY* p) {
    NETSDK_TIME tStart = ReadTime(p->szStartTime);
    NETSDK_TIME tEnd = ReadTime(p->szEndTime);
    std::int32_t nCount = 0;
    std::lock_guard<CRecordCacheLock> lock(g_csRecordFile);
    if (!NETSDK_QueryRecordFile(p->lLoginHandle, p->nDvrChannel, p->nQueryType, &tStart, &tEnd, nullptr,
                                g_arrRecordFile, kQueryBufferSize, &nCount, kQueryWaitMs, 0))
        return QOR_CurrentFileListText();
    // The buffer holds 1000 entries: a larger count would read past what the
    // SDK wrote, a negative one means none.
    if (nCount > QOR_RECORD_QUERY_SLOTS) nCount = QOR_RECORD_QUERY_SLOTS;
    if (nCount <= 0) return nullptr;
    NoteRecordFileSlotsFilled(nCount);
    std::string text = BuildFileListText(nCount);
    return QOR_ReplaceFileListText(text.data(), text.size());
}
