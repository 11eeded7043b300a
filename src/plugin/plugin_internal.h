// Internals of the plug-in frame shared by its own files.
#pragma once

#include <qor/QOR_String.h>

// Sends one entry to the registered object, if any.
void QOR_SendLog(unsigned int nCode, const CQorString& strText);
