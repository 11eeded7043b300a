// The heap of the stand-in host library: where its texts and (through its
// global operator delete) the interface objects it releases are freed. One
// source, several set-ups of the C runtime, chosen when the library is built
// (tests/msvc_host builds one library per set-up):
//   QOR_HOST_HEAP_RUNTIME         malloc/free and new/delete of the C runtime
//                                 DLL it is linked against (the default)
//   QOR_HOST_HEAP_RUNTIME_ORDINAL operator new/delete imported from msvcrt.dll
//                                 by ordinal, and no free by name
//   QOR_HOST_HEAP_STATIC_PROCESS  a static runtime on the process heap
//                                 (/MT from Visual Studio 2012 on)
//   QOR_HOST_HEAP_STATIC_PRIVATE  a static runtime on a heap of its own
//                                 (/MT up to Visual Studio 2010)
//   QOR_HOST_HEAP_STATIC_DEBUG    a static debug runtime (/MTd): a header and
//                                 guard bytes around every block, and a free
//                                 that asserts at a block without them
#pragma once

#include <stddef.h>

// The library's text blocks.
void* QorHost_Allocate(size_t nSize);
void QorHost_Free(void* p);

// Before the release of slot 0 frees an object: whether the block lies on
// the heap that the release frees on (HeapValidate of that heap, on Windows).
// A block that does not is counted and must not be freed.
bool QorHost_ReleasableHere(void* pBlock);
