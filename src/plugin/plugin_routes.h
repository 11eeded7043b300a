// The values by which the slots choose a road: the record's nMode (both
// records) and a file-play record's nSourceType. Defined once, for the live
// and the recorded-file slots alike.
#pragma once

#include <qor/QOR_Records.h>

namespace qor::route {

// nMode: the road a request takes.
enum Mode : int {
    kModeDevice = 0,       // the device SDK
    kModeMediaServer = 1,  // the stream media server
    kModeStoreServer = 2,  // the storage server (recorded files only)
    kModeBothServers = 3,  // stream media and storage server (recorded files only)
    kModeLocalFile = 4,    // a local file through the play SDK (recorded files only)
};

// nSourceType of a file-play record: 0 or 1 are the device's own
// recordings, any other value a capture card's.
inline bool IsDeviceSource(const QOR_FILEPLAY* p) { return p->nSourceType == 0 || p->nSourceType == 1; }

}  // namespace qor::route
