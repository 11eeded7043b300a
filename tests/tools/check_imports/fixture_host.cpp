// A host library of one shape for the import check's tests: the two classes
// (fixture_classes.h) with empty bodies, and the C-runtime set-up chosen by
// the build, seen only through what the library imports:
//   QOR_FIXTURE_CRT_BY_NAME     free and malloc from msvcrt.dll by name
//   QOR_FIXTURE_CRT_BY_ORDINAL  operator new and delete from msvcr90.dll by ordinal
//   QOR_FIXTURE_STATIC_PRIVATE  a static runtime on a heap it creates (HeapCreate)
//   QOR_FIXTURE_STATIC_PROCESS  a static runtime on the process heap
// The file is only read by the check, never loaded.
#define QOR_FIXTURE_HOST
#include "fixture_classes.h"

#include <stddef.h>

#ifdef QOR_FIXTURE_NAMESPACE
using namespace QOR_FIXTURE_NAMESPACE;
#endif

extern "C" {
#if defined(QOR_FIXTURE_CRT_BY_NAME)
__declspec(dllimport) void free(void* p);
__declspec(dllimport) void* malloc(size_t n);
static void* const g_apRuntime[] = {(void*)&free, (void*)&malloc};
#elif defined(QOR_FIXTURE_CRT_BY_ORDINAL)
extern void* const g_pImportNew __asm__("__imp_??2@YAPAXI@Z");
extern void* const g_pImportDelete __asm__("__imp_??3@YAXPAX@Z");
static const void* const g_apRuntime[] = {&g_pImportNew, &g_pImportDelete};
#else
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* hHeap, unsigned long nFlags, size_t nBytes);
__declspec(dllimport) int __stdcall HeapFree(void* hHeap, unsigned long nFlags, void* p);
#  if defined(QOR_FIXTURE_STATIC_PRIVATE)
__declspec(dllimport) void* __stdcall HeapCreate(unsigned long nOptions, size_t nInitial, size_t nMaximum);
static void* const g_apRuntime[] = {(void*)&HeapCreate, (void*)&HeapAlloc, (void*)&HeapFree};
#  else
static void* const g_apRuntime[] = {(void*)&GetProcessHeap, (void*)&HeapAlloc, (void*)&HeapFree};
#  endif
#endif
__declspec(dllexport) const void* QorFixture_Runtime(int i) { return g_apRuntime[i]; }
}

QOR_FIXTURE_STRING::QOR_FIXTURE_STRING() : m_pchData(nullptr) {}
QOR_FIXTURE_STRING::QOR_FIXTURE_STRING(const char*) : m_pchData(nullptr) {}
QOR_FIXTURE_STRING::QOR_FIXTURE_STRING(const char*, int) : m_pchData(nullptr) {}
QOR_FIXTURE_STRING::QOR_FIXTURE_STRING(const QOR_FIXTURE_STRING&) : m_pchData(nullptr) {}
QOR_FIXTURE_STRING::~QOR_FIXTURE_STRING() {}
QOR_FIXTURE_STRING& QOR_FIXTURE_STRING::operator=(const QOR_FIXTURE_STRING&) { return *this; }
QOR_FIXTURE_STRING& QOR_FIXTURE_STRING::operator=(const char*) { return *this; }
int QOR_FIXTURE_STRING::GetLength() QOR_FIXTURE_LENGTH_CONST { return 0; }
QOR_FIXTURE_STRING& QOR_FIXTURE_STRING::TrimRight() { return *this; }
QOR_FIXTURE_STRING& QOR_FIXTURE_TRIM_CALL QOR_FIXTURE_STRING::TrimLeft() { return *this; }
void QOR_FIXTURE_STRING::Format(const char*, ...) {}
bool QOR_FIXTURE_STRING::operator==(const char*) const { return false; }

QOR_FIXTURE_CLIENT::QOR_FIXTURE_CLIENT() {}
QOR_FIXTURE_CLIENT::~QOR_FIXTURE_CLIENT() {}
int QOR_FIXTURE_CLIENT::QOR_WriteLogInfo(unsigned int, QOR_FIXTURE_LOG_TEXT) { return 1; }
void QOR_FIXTURE_CLIENT::QOR_Release() {}
const char* QOR_FIXTURE_CLIENT::QOR_GetClassID() const { return "fixture"; }
QOR_FIXTURE_CLIENT* QOR_FIXTURE_CLIENT::QOR_CreateInstance() const { return nullptr; }
PLUGIN_INFO* QOR_FIXTURE_CLIENT::QOR_GetPluginInfo() const { return nullptr; }
short QOR_FIXTURE_CLIENT::QOR_GetLastError() { return 0; }
