// Log entries to the host, sent to the registered object (base/log_target.h)
// through the host's QOR_WriteLogInfo. Texts are GBK byte strings; the codes
// are named in base/log_codes.h.
#pragma once

#include <mutex>

#include <qor/QOR_String.h>

#include "base/log_codes.h"
#include "base/module_object.h"
#include "platform/platform.h"

// A fixed text.
void QOR_LogText(unsigned int nCode, const char* pszText);
// A text formatted with printf rules ("%d" for socket and thread errors).
void QOR_LogFormat(unsigned int nCode, const char* pszFormat, ...);
// A text whose "%s" receives the device SDK's error text: formatted into
// the shared log text, and a copy of it sent.
void QOR_LogSdkError(unsigned int nCode, const char* pszFormat, const CQorString& strErrorText);

// The shared log text in which texts with an SDK error text are formatted,
// and the lock under which formatting into it and taking its copy never
// interleave. Created at load and destroyed at unload by the module's
// lifetime (plugin/module_lifetime.cpp).
extern qor::base::CModuleObject<CQorString> g_strLogText;
extern qor::platform::Lock g_csLogText;
