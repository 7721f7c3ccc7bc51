#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "core/ClientState.h"
#include "core/NetworkThread.h"

namespace {

const std::vector<uint8_t> kVideo6 = {1, 0x40, 0x01, 0xF0, 0x00, 0x65};  // keyframe 320x240
const std::vector<uint8_t> kVideo5 = {1, 0x40, 0x01, 0xF0, 0x00};

struct Case {
    const char* name;
    ShareRole before;
    uint8_t type;
    std::vector<uint8_t> payload;
    ShareRole after;
    uint64_t generation;  // shareGeneration afterwards, starting from 0
    bool keyframeRequested;
    size_t queued;
    int stateChanged;
    int shareDenied;
};

// keyframeRequested starts true, so a case shows whether it was cleared.
const Case kCases[] = {
    {"granted while idle", ShareRole::Idle, 3, {}, ShareRole::Sharing, 1, false, 0, 1, 0},
    {"granted while viewing", ShareRole::Viewing, 3, {}, ShareRole::Sharing, 1, false, 0, 1, 0},
    {"denied", ShareRole::Viewing, 4, {}, ShareRole::Viewing, 0, true, 0, 0, 1},
    {"idle", ShareRole::Sharing, 5, {}, ShareRole::Idle, 0, true, 0, 1, 0},
    {"active while sharing", ShareRole::Sharing, 6, {}, ShareRole::Viewing, 0, true, 0, 1, 0},
    {"active with a payload", ShareRole::Idle, 6, {1, 2, 3}, ShareRole::Viewing, 0, true, 0, 1, 0},
    {"keyframe request sharing", ShareRole::Sharing, 9, {}, ShareRole::Sharing, 0, true, 0, 0, 0},
    {"video while viewing", ShareRole::Viewing, 7, kVideo6, ShareRole::Viewing, 0, true, 1, 0, 0},
    {"video of 5 bytes", ShareRole::Viewing, 7, kVideo5, ShareRole::Viewing, 0, true, 0, 0, 0},
    {"video while idle", ShareRole::Idle, 7, kVideo6, ShareRole::Idle, 0, true, 0, 0, 0},
    {"video while sharing", ShareRole::Sharing, 7, kVideo6, ShareRole::Sharing, 0, true, 0, 0, 0},
    {"type 8", ShareRole::Viewing, 8, {}, ShareRole::Viewing, 0, true, 0, 0, 0},
    {"type 200", ShareRole::Sharing, 200, std::vector<uint8_t>(1000), ShareRole::Sharing, 0, true,
     0, 0, 0},
};

TEST(HandleServerMessage, ChangesStateByTypeAndRole) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetClientStateForTesting();
        RecordPosts();
        clientState.role = c.before;
        clientState.keyframeRequested = true;
        HandleServerMessage(c.type, c.payload);
        EXPECT_EQ(clientState.role, c.after);
        EXPECT_EQ(clientState.shareGeneration, c.generation);
        EXPECT_EQ(clientState.keyframeRequested, c.keyframeRequested);
        EXPECT_EQ(QueuedPackets(), c.queued);
        EXPECT_EQ(PostCount(WM_APP_STATE_CHANGED), c.stateChanged);
        EXPECT_EQ(PostCount(WM_APP_SHARE_DENIED), c.shareDenied);
        EXPECT_EQ(PostCount(WM_APP_FRAME_READY), 0);
    }
    InstallPostFunction(nullptr);
    ResetClientStateForTesting();
}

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
    HandleServerMessage(7, {0x03, 0x80, 0x07, 0x38, 0x04, 0, 0, 0, 1, 0x65});  // bit 0 only
    std::shared_ptr<const VideoPacket> p;
    bool last = false;
    ASSERT_EQ(WaitForVideoPacket(p, last), PacketWait::Packet);
    EXPECT_TRUE(p->keyframe);
    EXPECT_EQ(p->width, 1920);
    EXPECT_EQ(p->height, 1080);
    EXPECT_EQ(p->data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));

    // A non-keyframe flag with other bits set still counts as no keyframe.
    ResetDecodeQueue();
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
    EXPECT_TRUE(clientState.decodeQueue.awaitingKeyframe);

    // ShareIdle also drops the picture.
    PublishDisplayFrame(std::make_shared<const std::vector<uint8_t>>(4, 0), 1, 1);
    HandleServerMessage(5, {});
    ImagePixels pixels;
    int32_t w = 0, h = 0;
    EXPECT_FALSE(TakeDisplayFrame(pixels, w, h));
    ResetClientStateForTesting();
}

}  // namespace
