// Log entries to the host, written on the registered plug-in object.
// Texts are GBK byte strings.
#pragma once

#include <qor/QOR_String.h>

// A fixed text.
void QOR_LogText(unsigned int nCode, const char* pszText);
// A text formatted with printf rules ("%d" for socket and thread errors).
void QOR_LogFormat(unsigned int nCode, const char* pszFormat, ...);
// A text whose "%s" receives the device SDK's error text: formatted into
// the shared log text, and a copy of it sent.
void QOR_LogSdkError(unsigned int nCode, const char* pszFormat, const CQorString& strErrorText);
