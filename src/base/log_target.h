// The object that receives the plug-in's log entries. The plug-in object
// registers itself when it is constructed and is withdrawn when it is
// destroyed (by its own destructor, or by slot 0 when the host releases it
// through the base class), so an entry never reaches a freed object; with
// none registered an entry goes nowhere.
#pragma once

#include <atomic>

#include <qor/QOR_NetClient.h>

// The registered object: the one constructed last, withdrawn when it is
// destroyed.
extern std::atomic<CQOR_INetClient*> g_pCurrentClient;

// Makes pClient the target of every log entry from now on.
void QOR_RegisterLogTarget(CQOR_INetClient* pClient);
// Withdraws pClient if it is the registered object (compared by address,
// never cast: the base is the class's only one and sits at offset 0), and
// returns once no other thread's entry to it is still in the host's log.
// Called on the way to the object's destruction.
void QOR_WithdrawLogTarget(const CQOR_INetClient* pClient);

// Sends one entry to the registered object, if any. No lock of the plug-in
// is held while the host's QOR_WriteLogInfo runs.
void QOR_SendLog(unsigned int nCode, const CQorString& strText);
