// Every log code the plug-in writes, with the failure it stands for. The host
// sorts its log by these numbers, so they never change; several failures
// share a number (1012 is both a refused live-view stop and an unreachable
// storage server), and each failure has its own name here.
#pragma once

namespace qor::log {

// 1000: a road this version does not support (the text names the road's
// operation), or a listed file that is not in the record cache.
inline constexpr unsigned int kRoadNotSupported = 1000;
inline constexpr unsigned int kFileNotListed = 1000;

// 1005: the device SDK refused a login, or a download.
inline constexpr unsigned int kLoginRefused = 1005;
inline constexpr unsigned int kDownloadRefused = 1005;

// 1006: the device SDK refused a logout.
inline constexpr unsigned int kLogoutRefused = 1006;

// 1010: the device SDK refused to start a live view.
inline constexpr unsigned int kLiveStartRefused = 1010;

// 1011: the stream media server cannot be reached, or the command cannot be
// sent to it.
inline constexpr unsigned int kMediaServerFailed = 1011;

// 1012: the device SDK refused to stop a live view; or the storage server
// cannot be reached, or the file-list request cannot be sent to it.
inline constexpr unsigned int kLiveStopRefused = 1012;
inline constexpr unsigned int kStoreServerFailed = 1012;

// 1013: the device SDK refused a pan-tilt-zoom command.
inline constexpr unsigned int kPtzRefused = 1013;

// 1014: the device playback of a listed file cannot be started.
inline constexpr unsigned int kPlaybackStartFailed = 1014;

// 1019: a socket or a thread cannot be created; or the play SDK cannot open
// a relayed stream.
inline constexpr unsigned int kCreateFailed = 1019;
inline constexpr unsigned int kStreamOpenFailed = 1019;

}  // namespace qor::log
