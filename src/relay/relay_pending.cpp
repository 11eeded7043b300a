// Server-relay operations not built yet: each answers as a refusal.
#include "relay/relay.h"

int QOR_RealPlayStartByMediaServer(QOR_REALPLAY*) { return 0; }
int QOR_RealPlayStopByMediaServer(QOR_REALPLAY*) { return 1; }
char* QOR_GetFileListByStoreServer(QOR_FILEPLAY*) { return nullptr; }
int QOR_FilePlayStartByStoreServer(QOR_FILEPLAY*) { return 0; }
int QOR_FilePlayStopByStoreServer(QOR_FILEPLAY*) { return 1; }
void QOR_RelayShutdown() {}
