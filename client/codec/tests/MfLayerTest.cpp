// SPDX-License-Identifier: GPL-3.0-or-later
// The Media Foundation side of the transform layer on the platform's own
// media types and samples: what a transform is handed and what comes back.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/MfTransforms.h"

namespace {

TEST(MfMediaTypesTest, EveryKeyReachesThePlatformTypeAndComesBack) {
    MediaType type;
    type.SetGuid(MediaKey::MajorType, MediaGuid::Video);
    type.SetGuid(MediaKey::Subtype, MediaGuid::H264);
    type.SetUInt32(MediaKey::AvgBitrate, 6000000);
    type.SetUInt32(MediaKey::InterlaceMode, kInterlaceProgressive);
    type.SetUInt64(MediaKey::FrameSize, PackPair(1920, 1080));
    type.SetUInt64(MediaKey::FrameRate, PackPair(30, 1));
    type.SetUInt64(MediaKey::PixelAspectRatio, PackPair(1, 1));
    type.SetUInt32(MediaKey::Profile, 100);
    type.SetUInt32(MediaKey::YuvMatrix, kYuvMatrixBT709);
    type.SetUInt32(MediaKey::NominalRange, kNominalRange16_235);
    type.SetUInt32(MediaKey::DefaultStride, static_cast<uint32_t>(-1920));
    const uint8_t header[] = {0, 0, 0, 1, 0x67, 0x64, 0, 0x28};
    type.SetBlob(MediaKey::SequenceHeader, header, sizeof header);

    ComRef<IMFMediaType> platform;
    ASSERT_EQ(ToPlatformType(type, platform), S_OK);
    GUID subtype{};
    ASSERT_EQ(platform->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_H264));
    UINT64 size = 0;
    ASSERT_EQ(platform->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
    EXPECT_EQ(size, PackPair(1920, 1080));
    UINT32 profile = 0;
    ASSERT_EQ(platform->GetUINT32(MF_MT_MPEG2_PROFILE, &profile), S_OK);
    EXPECT_EQ(profile, 100u);

    MediaTypePtr back = FromPlatformType(platform.get());
    EXPECT_EQ(back->values, type.values);
    EXPECT_NE(back->platformType, nullptr);
}

// A type read from a transform keeps what the layer has no key for, and an
// unknown subtype is no subtype to the layer.
TEST(MfMediaTypesTest, AttributesWithoutAKeySurviveTheRoundTrip) {
    ComRef<IMFMediaType> offered;
    ASSERT_EQ(mfplat::CreateMediaType(offered.Out()), S_OK);
    offered->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    offered->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    offered->SetUINT32(MF_MT_SAMPLE_SIZE, 12345);
    MediaTypePtr read = FromPlatformType(offered.get());
    MediaGuid subtype{};
    EXPECT_EQ(read->GetGuid(MediaKey::Subtype, subtype), kMediaNotFound);
    read->SetUInt64(MediaKey::FrameSize, PackPair(64, 48));

    ComRef<IMFMediaType> written;
    ASSERT_EQ(ToPlatformType(*read, written), S_OK);
    UINT32 sampleSize = 0;
    EXPECT_EQ(written->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize), S_OK);
    EXPECT_EQ(sampleSize, 12345u);
    GUID platformSubtype{};
    ASSERT_EQ(written->GetGUID(MF_MT_SUBTYPE, &platformSubtype), S_OK);
    EXPECT_TRUE(IsEqualGUID(platformSubtype, MFVideoFormat_YUY2));
    UINT64 size = 0;
    ASSERT_EQ(written->GetUINT64(MF_MT_FRAME_SIZE, &size), S_OK);
    EXPECT_EQ(size, PackPair(64, 48));
}

// The transform reads the layer's memory and writes into it: no copies, and
// the length it sets is the layer's.
TEST(MfSamplesTest, LayerBuffersAreHandedOverWithoutACopy) {
    MediaBufferPtr buffer;
    ASSERT_EQ(CreateAlignedMemoryBuffer(4096, 63, buffer), kMediaOk);
    auto sample = std::make_shared<MediaSample>();
    sample->AddBuffer(buffer);
    sample->SetSampleTime(333333);
    sample->SetSampleDuration(333333);
    ComRef<IMFSample> platform;
    IMFMediaBuffer* own = nullptr;
    ASSERT_EQ(ToPlatformSample(*sample, platform, &own), S_OK);
    ASSERT_NE(own, nullptr);
    LONGLONG time = 0;
    ASSERT_EQ(platform->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 333333);

    ComRef<IMFMediaBuffer> contiguous;
    ASSERT_EQ(platform->ConvertToContiguousBuffer(contiguous.Out()), S_OK);
    BYTE* bytes = nullptr;
    DWORD max = 0, current = 0;
    ASSERT_EQ(contiguous->Lock(&bytes, &max, &current), S_OK);
    EXPECT_EQ(bytes, buffer->data);
    EXPECT_EQ(max, 4096u);
    std::memset(bytes, 0xAB, 100);
    contiguous->Unlock();
    EXPECT_EQ(contiguous->SetCurrentLength(100), S_OK);
    EXPECT_NE(contiguous->SetCurrentLength(5000), S_OK);

    ASSERT_EQ(FromPlatformSample(platform.get(), own, *sample), S_OK);
    ASSERT_EQ(sample->buffers.size(), 1u);
    EXPECT_EQ(sample->buffers[0], buffer);
    EXPECT_EQ(buffer->currentLength, 100u);
    EXPECT_EQ(buffer->data[99], 0xAB);
}

// A sample the transform made is read in place, its buffer held (and
// locked) for as long as the layer's view of it lives.
TEST(MfSamplesTest, PlatformSamplesAreReadInPlaceAndKeptAlive) {
    ComRef<IMFMediaBuffer> made;
    ASSERT_EQ(mfplat::CreateMemoryBuffer(256, made.Out()), S_OK);
    BYTE* bytes = nullptr;
    ASSERT_EQ(made->Lock(&bytes, nullptr, nullptr), S_OK);
    for (int i = 0; i < 200; ++i)
        bytes[i] = static_cast<BYTE>(i);
    made->Unlock();
    made->SetCurrentLength(200);
    ComRef<IMFSample> platform;
    ASSERT_EQ(mfplat::CreateSample(platform.Out()), S_OK);
    platform->AddBuffer(made.get());
    platform->SetSampleTime(42);

    MediaSample sample;
    ASSERT_EQ(FromPlatformSample(platform.get(), nullptr, sample), S_OK);
    platform.Reset();
    made.Reset();  // the layer's view still holds the buffer
    ASSERT_EQ(sample.buffers.size(), 1u);
    EXPECT_EQ(sample.time, 42);
    MediaBufferPtr buffer;
    ASSERT_EQ(sample.ConvertToContiguousBuffer(buffer), kMediaOk);
    ASSERT_EQ(buffer->currentLength, 200u);
    EXPECT_EQ(buffer->data, bytes);
    EXPECT_EQ(buffer->data[199], 199);
}

}  // namespace
