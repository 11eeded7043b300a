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

// Ends every receive thread before the module's state goes away.
void QOR_RelayShutdown();
