// Server relay: the relay-link table, the stream media server's live relay,
// the receive threads that feed relayed streams to the play SDK, and the
// storage server's file list and relayed playback.
#pragma once

#include <qor/QOR_NetClient.h>

int QOR_RealPlayStartByMediaServer(QOR_REALPLAY* pRealPlay);
int QOR_RealPlayStopByMediaServer(QOR_REALPLAY* pRealPlay);
char* QOR_GetFileListByStoreServer(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayStartByStoreServer(QOR_FILEPLAY* pFilePlay);
int QOR_FilePlayStopByStoreServer(QOR_FILEPLAY* pFilePlay);

// Dotted text of the local host's first IPv4 address, or null when there is
// none; valid until the next lookup on this thread.
const char* QOR_GetLocalIP();

// The end of the plug-in's work (its last object released, outside the
// loader's lock): every live and file relay is stopped, and each receive
// thread waited for until it has left the system, its reference to the
// module given back.
void QOR_EndRelays();
// Ends every receive thread before the module's state goes away (at unload:
// on Windows only threads that no longer hold the module are left by then).
void QOR_RelayShutdown();
