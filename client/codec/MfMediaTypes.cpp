// SPDX-License-Identifier: GPL-3.0-or-later
#include <iterator>
#include <type_traits>

#include "codec/MfTransforms.h"

namespace {

// Translates media types and attributes between the layer's keys and the platform's GUIDs. Two
// tables hold the mapping and serve both directions. Writing walks the caller's values and fails
// on a key without a row; reading walks the table and skips what the platform type lacks. A type
// read from the platform also keeps a reference to the original, which is copied first when the
// type is written back, so attributes the layer has no key for survive the round trip.
enum class Kind { Guid, UInt32, UInt64, Blob };

struct KeyInfo {
    MediaKey key;
    const GUID& guid;
    // Used for reading only; WriteValue goes by the type of the value it is given.
    Kind kind;
};

// A new MediaKey needs a row here: without one WriteAttributes rejects it and FromPlatformType
// never reports it.
const KeyInfo kKeys[] = {
    {MediaKey::MajorType, MF_MT_MAJOR_TYPE, Kind::Guid},
    {MediaKey::Subtype, MF_MT_SUBTYPE, Kind::Guid},
    {MediaKey::AvgBitrate, MF_MT_AVG_BITRATE, Kind::UInt32},
    {MediaKey::InterlaceMode, MF_MT_INTERLACE_MODE, Kind::UInt32},
    {MediaKey::FrameSize, MF_MT_FRAME_SIZE, Kind::UInt64},
    {MediaKey::FrameRate, MF_MT_FRAME_RATE, Kind::UInt64},
    {MediaKey::PixelAspectRatio, MF_MT_PIXEL_ASPECT_RATIO, Kind::UInt64},
    {MediaKey::Profile, MF_MT_MPEG2_PROFILE, Kind::UInt32},
    {MediaKey::YuvMatrix, MF_MT_YUV_MATRIX, Kind::UInt32},
    {MediaKey::NominalRange, MF_MT_VIDEO_NOMINAL_RANGE, Kind::UInt32},
    {MediaKey::DefaultStride, MF_MT_DEFAULT_STRIDE, Kind::UInt32},
    {MediaKey::SequenceHeader, MF_MT_MPEG_SEQUENCE_HEADER, Kind::Blob},
    {MediaKey::LowLatencyMode, codecapi::kLowLatencyMode, Kind::UInt32},
};

struct GuidInfo {
    MediaGuid id;
    const GUID& guid;
};

const GuidInfo kGuids[] = {
    {MediaGuid::Video, MFMediaType_Video},
    {MediaGuid::H264, MFVideoFormat_H264},
    {MediaGuid::NV12, MFVideoFormat_NV12},
    {MediaGuid::I420, MFVideoFormat_I420},
};

const KeyInfo* FindKey(MediaKey key) {
    for (const KeyInfo& info : kKeys)
        if (info.key == key)
            return &info;
    return nullptr;
}

const GUID* PlatformGuid(MediaGuid id) {
    for (const GuidInfo& info : kGuids)
        if (info.id == id)
            return &info.guid;
    return nullptr;
}

// Leaves id as it was when the GUID has no row.
bool LayerGuid(const GUID& guid, MediaGuid& id) {
    for (const GuidInfo& info : kGuids) {
        if (IsEqualGUID(info.guid, guid)) {
            id = info.id;
            return true;
        }
    }
    return false;
}

// The alternative held in the value picks the setter, so a value must be stored with the width its
// key has in kKeys, or a later read with that key's getter fails.
HRESULT WriteValue(IMFAttributes* store, const GUID& guid, const MediaAttributes::Value& value) {
    return std::visit(
        [&](const auto& held) -> HRESULT {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, uint32_t>) {
                return store->SetUINT32(guid, held);
            } else if constexpr (std::is_same_v<T, uint64_t>) {
                return store->SetUINT64(guid, held);
            } else if constexpr (std::is_same_v<T, MediaGuid>) {
                const GUID* platform = PlatformGuid(held);
                return platform == nullptr ? E_INVALIDARG : store->SetGUID(guid, *platform);
            } else {
                return store->SetBlob(guid, held.data(), static_cast<UINT32>(held.size()));
            }
        },
        value);
}

// Copies one attribute of the platform type into type, when it is there and
// of a kind this layer knows.
void ReadValue(IMFMediaType* platform, const KeyInfo& info, MediaType& type) {
    switch (info.kind) {
        case Kind::Guid: {
            GUID guid{};
            MediaGuid id{};
            // A GUID without a row, such as an unlisted subtype, leaves the key unset rather than
            // failing the whole type.
            if (SUCCEEDED(platform->GetGUID(info.guid, &guid)) && LayerGuid(guid, id))
                type.SetGuid(info.key, id);
            break;
        }
        case Kind::UInt32: {
            UINT32 value = 0;
            if (SUCCEEDED(platform->GetUINT32(info.guid, &value)))
                type.SetUInt32(info.key, value);
            break;
        }
        case Kind::UInt64: {
            UINT64 value = 0;
            if (SUCCEEDED(platform->GetUINT64(info.guid, &value)))
                type.SetUInt64(info.key, value);
            break;
        }
        case Kind::Blob: {
            UINT32 size = 0;
            if (FAILED(platform->GetBlobSize(info.guid, &size)))
                break;
            std::vector<uint8_t> blob(size);
            if (SUCCEEDED(platform->GetBlob(info.guid, blob.data(), size, &size))) {
                // GetBlob reports the bytes it really wrote, and the vector is cut to that.
                blob.resize(size);
                type.values[info.key] = std::move(blob);
            }
            break;
        }
    }
}

}  // namespace

// Stops at the first failure; values written before it stay in the store.
HRESULT WriteAttributes(const MediaAttributes& values, IMFAttributes* store) {
    for (const auto& [key, value] : values.values) {
        const KeyInfo* info = FindKey(key);
        if (info == nullptr)
            return E_INVALIDARG;
        HRESULT hr = WriteValue(store, info->guid, value);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ToPlatformType(const MediaType& type, ComRef<IMFMediaType>& platform) {
    HRESULT hr = mfplat::CreateMediaType(platform.Out());
    if (FAILED(hr))
        return hr;
    // The original's items go in first and the layer's values over them, so a changed value wins:
    // with AvgBitrate 4000000 in the original and 2000000 in type, the result has 2000000. A key
    // erased from type still comes through from the original.
    if (type.platformType != nullptr) {
        hr = static_cast<IMFMediaType*>(type.platformType.get())->CopyAllItems(platform.get());
        if (FAILED(hr))
            return hr;
    }
    return WriteAttributes(type, platform.get());
}

MediaTypePtr FromPlatformType(IMFMediaType* platform) {
    MediaTypePtr type = CreateMediaType();
    for (const KeyInfo& info : kKeys)
        ReadValue(platform, info, *type);
    // This reference belongs to the shared pointer below, whose deleter gives it back; the caller
    // keeps its own.
    platform->AddRef();
    type->platformType = std::shared_ptr<void>(
        platform, [](void* held) { static_cast<IMFMediaType*>(held)->Release(); });
    return type;
}
