// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"

namespace {

// Feeds messages straight to HandleServerMessage, with no socket or thread, and checks what each
// does to the shared client state, the decode queue and the recorded posts. The table covers the
// message types against the client's role and whether it had asked to share; the tests after it
// look at single effects more closely. The state is global, so each case resets it before setting
// its own start, and each test leaves it reset or close to it for the next.
const std::vector<uint8_t> kVideo6 = {1, 0x40, 0x01, 0xF0, 0x00, 0x65};  // keyframe 320x240
// The header alone: a flag byte, then width and height with the low byte first, so 0x40, 0x01 is
// 0x0140 = 320 and 0xF0, 0x00 is 240. With no data byte behind it there is nothing to decode, and
// the message is dropped.
const std::vector<uint8_t> kVideo5 = {1, 0x40, 0x01, 0xF0, 0x00};

// One row: the state before, the message, and everything expected afterwards. The last three
// fields count queued packets and posts.
struct Case {
    const char* name;
    ShareRole before;
    bool asked;  // a ShareRequest of ours waits for its answer
    uint8_t type;
    std::vector<uint8_t> payload;
    ShareRole after;
    uint64_t generation;  // shareGeneration afterwards, starting from 0
    // Only an accepted grant clears it, as the rows with type 3 and asked show.
    bool keyframeRequested;
    bool stillAsked;
    size_t queued;
    int stateChanged;
    int shareDenied;
};

const ShareRole kIdle = ShareRole::Idle, kSharing = ShareRole::Sharing,
                kViewing = ShareRole::Viewing;

// keyframeRequested starts true, so a case shows whether it was cleared.
// clang-format off
const Case kCases[] = {
    {"granted while idle",         kIdle,    true,  3, {},      kSharing, 1, false, false, 0, 1, 0},
    {"granted while viewing",      kViewing, true,  3, {},      kSharing, 1, false, false, 0, 1, 0},
    // Nobody asked: the screen stays private.
    {"unasked grant while idle",   kIdle,    false, 3, {},      kIdle,    0, true,  false, 0, 0, 0},
    {"unasked grant, viewing",     kViewing, false, 3, {},      kViewing, 0, true,  false, 0, 0, 0},
    {"denied",                     kViewing, true,  4, {},      kViewing, 0, true,  false, 0, 0, 1},
    {"unasked denial",             kIdle,    false, 4, {},      kIdle,    0, true,  false, 0, 0, 1},
    {"idle",                       kSharing, false, 5, {},      kIdle,    0, true,  false, 0, 1, 0},
    {"idle while asking",          kViewing, true,  5, {},      kIdle,    0, true,  true,  0, 1, 0},
    {"active while sharing",       kSharing, false, 6, {},      kViewing, 0, true,  false, 0, 1, 0},
    {"active while asking",        kIdle,    true,  6, {},      kViewing, 0, true,  true,  0, 1, 0},
    {"active with a payload",      kIdle,    false, 6, {1, 2},  kViewing, 0, true,  false, 0, 1, 0},
    {"keyframe request sharing",   kSharing, false, 9, {},      kSharing, 0, true,  false, 0, 0, 0},
    {"video while viewing",        kViewing, false, 7, kVideo6, kViewing, 0, true,  false, 1, 0, 0},
    {"video of 5 bytes",           kViewing, false, 7, kVideo5, kViewing, 0, true,  false, 0, 0, 0},
    {"video while idle",           kIdle,    false, 7, kVideo6, kIdle,    0, true,  false, 0, 0, 0},
    {"video while sharing",        kSharing, false, 7, kVideo6, kSharing, 0, true,  false, 0, 0, 0},
    {"type 8",                     kViewing, false, 8, {},      kViewing, 0, true,  false, 0, 0, 0},
    {"type 200",                   kSharing, false, 200, std::vector<uint8_t>(1000),
                                                                kSharing, 0, true,  false, 0, 0, 0},
};
// clang-format on

TEST(HandleServerMessage, ChangesStateByTypeAndRole) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetClientStateForTesting();
        // Done for each row, since the counts expected below are those of one message and not a
        // running sum.
        RecordPosts();
        clientState.role = c.before;
        clientState.shareRequestPending = c.asked;
        clientState.keyframeRequested = true;
        HandleServerMessage(c.type, c.payload);
        EXPECT_EQ(clientState.role, c.after);
        EXPECT_EQ(clientState.shareGeneration, c.generation);
        EXPECT_EQ(clientState.keyframeRequested, c.keyframeRequested);
        EXPECT_EQ(clientState.shareRequestPending, c.stillAsked);
        EXPECT_EQ(QueuedPackets(), c.queued);
        EXPECT_EQ(PostCount(WM_APP_STATE_CHANGED), c.stateChanged);
        EXPECT_EQ(PostCount(WM_APP_SHARE_DENIED), c.shareDenied);
        // Queuing a packet is not yet a picture: even the row that queues one posts no frame.
        EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 0);
    }
    InstallPostFunction(nullptr);
    ResetClientStateForTesting();
}

// The notice of a share lost with the connection stays until a share begins.
TEST(HandleServerMessage, ANewShareEndsTheLostShareNotice) {
    struct {
        uint8_t type;
        bool asked;
        bool noticeAfter;
    } cases[] = {
        {3, true, false}, {3, false, true}, {6, false, false}, {5, false, true}, {4, true, true}};
    // By the table's names, 3 is the grant, 4 the denial, 5 idle and 6 active. Only a share that
    // really begins, our own when asked for or another's, ends the notice; an ignored grant does
    // not.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ResetClientStateForTesting();
        clientState.shareLostWithConnection = true;
        clientState.shareRequestPending = c.asked;
        HandleServerMessage(c.type, {});
        EXPECT_EQ(clientState.shareLostWithConnection, c.noticeAfter);
    }
    ResetClientStateForTesting();
}

// The table cannot show this, because its flag starts true and a wrongly set one would look the
// same. Here it starts false.
TEST(HandleServerMessage, KeyframeRequestWhileNotSharingChangesNothing) {
    for (ShareRole role : {ShareRole::Idle, ShareRole::Viewing}) {
        ResetClientStateForTesting();
        clientState.role = role;
        HandleServerMessage(9, {});
        EXPECT_FALSE(clientState.keyframeRequested);
        EXPECT_EQ(clientState.role, role);
    }
}

TEST(HandleServerMessage, VideoBecomesAPacketWithTheHeaderFields) {
    ResetClientStateForTesting();
    clientState.role = ShareRole::Viewing;
    // 0x80, 0x07 is 0x0780 = 1920 and 0x38, 0x04 is 0x0438 = 1080; the five bytes after them are
    // the data. The flag 0x03 has bit 1 set too, which must not matter.
    HandleServerMessage(7, {0x03, 0x80, 0x07, 0x38, 0x04, 0, 0, 0, 1, 0x65});  // bit 0 only
    std::shared_ptr<const VideoPacket> p;
    bool last = false;
    // The packet was queued by the call above on this same thread, so there is nothing to wait
    // for.
    ASSERT_EQ(WaitForVideoPacket(p, last), PacketWait::Packet);
    EXPECT_TRUE(p->keyframe);
    EXPECT_EQ(p->width, 1920);
    EXPECT_EQ(p->height, 1080);
    EXPECT_EQ(p->data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));

    // A non-keyframe flag with other bits set still counts as no keyframe.
    ResetDecodeQueue();
    // 0xFE has every bit but bit 0. The freshly reset queue waits for a keyframe, so the packet is
    // turned away, and the empty queue proves how the flag was read.
    HandleServerMessage(7, {0xFE, 1, 0, 1, 0, 0x41});
    EXPECT_EQ(QueuedPackets(), 0u);
}

TEST(HandleServerMessage, ActiveResetsTheQueueBeforeViewing) {
    ResetClientStateForTesting();
    clientState.role = ShareRole::Viewing;
    HandleServerMessage(7, kVideo6);
    ASSERT_EQ(QueuedPackets(), 1u);
    HandleServerMessage(6, {});
    EXPECT_EQ(QueuedPackets(), 0u);
    // Later packets build on earlier ones that are now gone, so decoding can start again only at a
    // keyframe.
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);

    // ShareIdle also drops the picture.
    PublishDisplayFrame(std::make_shared<const std::vector<uint8_t>>(4, 0), 1, 1);
    HandleServerMessage(5, {});
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    // A 1x1 picture of 4 bytes was published and not yet taken, so finding none here is the work
    // of the idle message.
    EXPECT_FALSE(TakeDisplayFrame(pixels, w, h));
    ResetClientStateForTesting();
}

}  // namespace
