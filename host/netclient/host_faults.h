// A fault a test can arm in the stand-in host library: the next call of one
// named operation throws, as a Microsoft-built host library's operations may.
#pragma once

// Throws an int (1) when `pszOperation` is the armed operation, disarming it.
void QorHost_ThrowIfArmed(const char* pszOperation);
