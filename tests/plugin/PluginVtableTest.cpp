// The slot order of CQOR_INetClient is the binary contract with the host:
// a host calls slot N of the table whatever the name. This checks, under the
// Itanium C++ ABI that GCC, mingw-w64 and clang (Linux) share, that every
// virtual operation of the interface sits at its contract index.
//
// Under that ABI a pointer to a virtual member function holds
// 1 + (byte offset of the slot in the table) in its first word and the
// this-adjustment in its second. (The MSVC layout is checked separately
// from clang's dump of it.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <qor/QOR_NetClient.h>

#include "plugin/QOR_RIVurAzivuz.h"

namespace {

struct ItaniumMemberPointer {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
};

template <typename Pmf>
long SlotIndex(Pmf pmf) {
    static_assert(sizeof(Pmf) == sizeof(ItaniumMemberPointer), "Itanium member-function pointer");
    ItaniumMemberPointer raw;
    std::memcpy(&raw, &pmf, sizeof raw);
    if ((raw.ptr & 1u) == 0 || raw.adj != 0) return -1;  // not a virtual slot of the primary table
    return static_cast<long>((raw.ptr - 1) / sizeof(void*));
}

struct SlotCase {
    long nSlot;
    const char* pszName;
    long nActual;
};

// The contract table, read through the member pointers of class C: the
// interface itself, or the plug-in class whose overrides must land in the
// same slots.
#define QOR_SLOT(n, member) SlotCase{n, #member, SlotIndex(&C::member)}
#define QOR_SLOT_OVERLOAD(n, member, type) SlotCase{n, #member "(" #type ")", SlotIndex(static_cast<int (C::*)(type, const char*)>(&C::member))}

template <typename C>
std::vector<SlotCase> ContractSlots() {
    return {
        QOR_SLOT(0, QOR_Release),
        QOR_SLOT(1, QOR_GetClassID),
        QOR_SLOT(2, QOR_CreateInstance),
        QOR_SLOT(3, QOR_GetPluginInfo),
        QOR_SLOT(4, QOR_GetSDKVersion),
        QOR_SLOT(5, QOR_GetLastError),
        QOR_SLOT(6, QOR_Startup),
        QOR_SLOT(7, QOR_Cleanup),
        QOR_SLOT(8, QOR_ParseMessageWParam),
        QOR_SLOT(9, QOR_ParseMessageLParam),
        QOR_SLOT(10, QOR_RealPlayLogin),
        QOR_SLOT(11, QOR_RealPlayLogout),
        QOR_SLOT(12, QOR_RealPlayStart),
        QOR_SLOT(13, QOR_RealPlayStop),
        QOR_SLOT(14, QOR_SetServerConfig),
        QOR_SLOT(15, QOR_GetState),
        QOR_SLOT(16, QOR_StartCapture),
        QOR_SLOT(17, QOR_StopCapture),
        QOR_SLOT_OVERLOAD(18, QOR_StartCaptureFile, QOR_FILEPLAY*),
        QOR_SLOT_OVERLOAD(19, QOR_StartCaptureFile, QOR_REALPLAY*),
        QOR_SLOT(20, QOR_GetServerChannelNumber),
        QOR_SLOT(21, QOR_SetRealPlayAudioVolume),
        QOR_SLOT(22, QOR_RealPlayAudioStart),
        QOR_SLOT(23, QOR_RealPlayAudioStop),
        QOR_SLOT(24, QOR_SetFilePlayAudioVolume),
        QOR_SLOT(25, QOR_FilePlayAudioStart),
        QOR_SLOT(26, QOR_FilePlayAudioStop),
        QOR_SLOT(27, QOR_SetRealPlayVoiceComVolume),
        QOR_SLOT(28, QOR_RealPlayVoiceComStart),
        QOR_SLOT(29, QOR_RealPlayVoiceComStop),
        QOR_SLOT(30, QOR_SetQuality),
        QOR_SLOT(31, QOR_GetSupportInfo),
        QOR_SLOT(32, QOR_ReadLastMessage),
        QOR_SLOT(33, QOR_SetThrowBFrame),
        QOR_SLOT(34, QOR_SetVideoPara),
        QOR_SLOT(35, QOR_GetVideoPara),
        QOR_SLOT(36, QOR_SetCaptureImageCallBack),
        QOR_SLOT(37, QOR_PTZControl),
        QOR_SLOT(38, QOR_GetFileList),
        QOR_SLOT(39, QOR_FilePlayStart),
        QOR_SLOT(40, QOR_FilePlayStop),
        QOR_SLOT(41, QOR_FilePlayPause),
        QOR_SLOT(42, QOR_FilePlayPlayTotalTime),
        QOR_SLOT(43, QOR_FilePlayPlayCurTime),
        QOR_SLOT(44, QOR_FilePlayGetCurPos),
        QOR_SLOT(45, QOR_FilePlaySetCurPos),
        QOR_SLOT(46, QOR_FilePlayGetRate),
        QOR_SLOT(47, QOR_FilePlaySetRate),
        QOR_SLOT(48, QOR_FilePlayDownLoadStart),
        QOR_SLOT(49, QOR_FilePlayDownLoadStop),
        QOR_SLOT(50, QOR_FilePlayDownLoadPos),
    };
}

#undef QOR_SLOT
#undef QOR_SLOT_OVERLOAD

// A class that adds one virtual operation after the interface's: its first
// own slot comes right after the last of the base, so its index is the
// number of slots the interface has.
class CountingClient : public CQOR_INetClient {
public:
    virtual void FirstSlotAfterInterface();
};

}  // namespace

TEST(PluginVtableTest, EverySlotAtItsContractIndex) {
    for (const SlotCase& c : ContractSlots<CQOR_INetClient>()) EXPECT_EQ(c.nActual, c.nSlot) << c.pszName;
}

// The plug-in's overrides fill the interface's slots, none opens a new one.
TEST(PluginVtableTest, PluginOverridesFillTheSameSlots) {
    for (const SlotCase& c : ContractSlots<CQOR_IRIVurAzivuz>()) EXPECT_EQ(c.nActual, c.nSlot) << c.pszName;
}

TEST(PluginVtableTest, InterfaceHasExactly51Slots) {
    EXPECT_EQ(SlotIndex(&CountingClient::FirstSlotAfterInterface), 51);
    EXPECT_EQ(ContractSlots<CQOR_INetClient>().size(), 51u);
}

// No data members: an object is only its table pointer.
TEST(PluginVtableTest, PluginObjectIsOnlyItsTablePointer) {
    EXPECT_EQ(sizeof(CQOR_IRIVurAzivuz), sizeof(void*));
}
