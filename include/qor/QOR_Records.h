// The host's request records. The host defines, owns and passes them by
// pointer; the plug-in reads its instructions from them and writes its
// handles back. The layout is that of the 32-bit Windows host: the fields
// the plug-in uses stand at fixed offsets, the stretches it never touches
// are reserved bytes of the host's widths. Nothing after the last field
// listed here is touched by the plug-in.
#pragma once

#include <cstddef>

#include "QOR_String.h"
#include "QOR_Types.h"

// A live channel: device login, live view, audio, voice talk, pan-tilt-zoom,
// picture parameters, and the media-server relay.
struct QOR_REALPLAY {
    CQorString strDvrIP;            // device address, dotted IPv4; login key
    QOR_LONG nDvrPort;              // device port; login key
    CQorString strDvrUserName;
    CQorString strDvrPassWord;
    CQorString strDvrExtra;         // trimmed by a device login, else unused
    std::uint8_t byReserved1[4];
    QOR_LONG nDvrChannel;
    QOR_LONG nChannelType;          // copied into the relay command
    QOR_LONG nSendMode;             // copied into the relay command
    std::uint8_t byReserved2[4];
    const char* szMediaServerIP;    // stream media server, dotted IPv4
    std::uint16_t wMediaServerPort; // host byte order
    std::uint8_t byReserved3[10];
    QOR_HWND hWnd;                  // window the live video is drawn in
    std::uint8_t byReserved4[8];
    QOR_LONG lLoginHandle;          // > 0 after a device login, -1 after the last logout
    std::uint8_t byReserved5[4];
    QOR_LONG lPlayHandle;           // device live-view handle, 0 = failed
    std::uint8_t byReserved6[4];
    QOR_LONG lTalkHandle;           // voice-talk handle, 0 = none
    std::uint8_t byReserved7[4];
    QOR_LONG nLinkIndex;            // relay slot and play-SDK port, 0 to 35
    QOR_LONG nMode;                 // 0 device SDK, 1 stream media server
    QOR_LONG nPtzMode;              // pan-tilt-zoom only when 0 or 1
};

// Recorded files: list, playback, download.
struct QOR_FILEPLAY {
    CQorString strDvrIP;            // device address; file-login key
    QOR_LONG nDvrPort;
    CQorString strDvrUserName;
    CQorString strDvrPassWord;
    CQorString strDvrExtra;
    QOR_LONG nDvrChannel;
    QOR_LONG nQueryType;            // selector of the device's record query
    std::uint8_t byReserved1[12];
    const char* szStoreServerIP;    // storage server, dotted IPv4
    std::uint16_t wStoreServerPort; // host byte order
    std::uint8_t byReserved2[2];
    QOR_HWND hWnd;                  // playback window
    QOR_LONG lLoginHandle;          // written by the file login, also when it fails
    std::uint8_t byReserved3[12];
    const char* szFileName;         // mode 0: listed file number; 4: local path; 2: server request
    QOR_LONG lPlayHandle;           // device playback: 0 failed start, -1 after stop
    std::uint8_t byReserved4[4];
    const char* szDownLoadFileName; // listed file number to download
    const char* szSaveFileName;     // local file the download writes
    std::uint8_t byReserved5[4];
    QOR_LONG lDownloadHandle;       // 0 = none
    QOR_LONG nPlayPort;             // play-SDK port, position-table slot, relay slot
    QOR_LONG nMode;                 // 0 device, 1 media server, 2 storage, 3 both, 4 local file
    QOR_LONG nSourceType;           // 0 or 1 device recordings, other: capture cards
    const char* szStartTime;        // "Y-M-D-h-m-s"
    const char* szEndTime;
};

#if defined(_WIN32) && !defined(_WIN64)
#  define QOR_CHECK_OFFSET(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "::" #field)
// The host's layout, byte for byte, wherever pointers are 4 bytes wide.
QOR_CHECK_OFFSET(QOR_REALPLAY, strDvrIP, 0);
QOR_CHECK_OFFSET(QOR_REALPLAY, nDvrPort, 4);
QOR_CHECK_OFFSET(QOR_REALPLAY, strDvrUserName, 8);
QOR_CHECK_OFFSET(QOR_REALPLAY, strDvrPassWord, 12);
QOR_CHECK_OFFSET(QOR_REALPLAY, strDvrExtra, 16);
QOR_CHECK_OFFSET(QOR_REALPLAY, nDvrChannel, 24);
QOR_CHECK_OFFSET(QOR_REALPLAY, nChannelType, 28);
QOR_CHECK_OFFSET(QOR_REALPLAY, nSendMode, 32);
QOR_CHECK_OFFSET(QOR_REALPLAY, szMediaServerIP, 40);
QOR_CHECK_OFFSET(QOR_REALPLAY, wMediaServerPort, 44);
QOR_CHECK_OFFSET(QOR_REALPLAY, hWnd, 56);
QOR_CHECK_OFFSET(QOR_REALPLAY, lLoginHandle, 68);
QOR_CHECK_OFFSET(QOR_REALPLAY, lPlayHandle, 76);
QOR_CHECK_OFFSET(QOR_REALPLAY, lTalkHandle, 84);
QOR_CHECK_OFFSET(QOR_REALPLAY, nLinkIndex, 92);
QOR_CHECK_OFFSET(QOR_REALPLAY, nMode, 96);
QOR_CHECK_OFFSET(QOR_REALPLAY, nPtzMode, 100);
static_assert(sizeof(QOR_REALPLAY) == 104, "QOR_REALPLAY ends after nPtzMode");

QOR_CHECK_OFFSET(QOR_FILEPLAY, strDvrIP, 0);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nDvrPort, 4);
QOR_CHECK_OFFSET(QOR_FILEPLAY, strDvrUserName, 8);
QOR_CHECK_OFFSET(QOR_FILEPLAY, strDvrPassWord, 12);
QOR_CHECK_OFFSET(QOR_FILEPLAY, strDvrExtra, 16);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nDvrChannel, 20);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nQueryType, 24);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szStoreServerIP, 40);
QOR_CHECK_OFFSET(QOR_FILEPLAY, wStoreServerPort, 44);
QOR_CHECK_OFFSET(QOR_FILEPLAY, hWnd, 48);
QOR_CHECK_OFFSET(QOR_FILEPLAY, lLoginHandle, 52);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szFileName, 68);
QOR_CHECK_OFFSET(QOR_FILEPLAY, lPlayHandle, 72);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szDownLoadFileName, 80);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szSaveFileName, 84);
QOR_CHECK_OFFSET(QOR_FILEPLAY, lDownloadHandle, 92);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nPlayPort, 96);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nMode, 100);
QOR_CHECK_OFFSET(QOR_FILEPLAY, nSourceType, 104);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szStartTime, 108);
QOR_CHECK_OFFSET(QOR_FILEPLAY, szEndTime, 112);
static_assert(sizeof(QOR_FILEPLAY) == 116, "QOR_FILEPLAY ends after szEndTime");
#  undef QOR_CHECK_OFFSET
#endif
