// SPDX-License-Identifier: GPL-3.0-or-later
// The Media Foundation side of the transform layer: conversions between the
// layer's records and the platform's media types and samples, used by the
// transform wrapper in MfTransforms.cpp.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
// codecapi.h needs the COM declarations above.
#include <codecapi.h>

#include "codec/MediaTransform.h"
#include "codec/MfHandles.h"
#include "codec/MfLibrary.h"

// The codec properties used, as values: the header's CODECAPI_ names are
// __uuidof references that no library of the cross toolchain defines.
namespace codecapi {
inline constexpr GUID kRateControlMode = {STATIC_CODECAPI_AVEncCommonRateControlMode};
inline constexpr GUID kMeanBitRate = {STATIC_CODECAPI_AVEncCommonMeanBitRate};
inline constexpr GUID kMaxBitRate = {STATIC_CODECAPI_AVEncCommonMaxBitRate};
inline constexpr GUID kLowLatencyMode = {STATIC_CODECAPI_AVLowLatencyMode};
inline constexpr GUID kGopSize = {STATIC_CODECAPI_AVEncMPVGOPSize};
inline constexpr GUID kBPictureCount = {STATIC_CODECAPI_AVEncMPVDefaultBPictureCount};
inline constexpr GUID kQualityVsSpeed = {STATIC_CODECAPI_AVEncCommonQualityVsSpeed};
inline constexpr GUID kForceKeyFrame = {STATIC_CODECAPI_AVEncVideoForceKeyFrame};
}  // namespace codecapi

// A new platform media type holding type's values, on top of a copy of the
// platform type it was read from (so attributes without a key survive).
HRESULT ToPlatformType(const MediaType& type, ComRef<IMFMediaType>& platform);
// The keyed values of a platform type, which is kept with them.
MediaTypePtr FromPlatformType(IMFMediaType* platform);
// Writes every value into a platform attribute store.
HRESULT WriteAttributes(const MediaAttributes& values, IMFAttributes* store);

// A platform sample over the sample's own buffers (no copy); own, when given,
// receives the platform buffer made over the first of them.
HRESULT ToPlatformSample(const MediaSample& sample, ComRef<IMFSample>& platform,
                         IMFMediaBuffer** own);
// Reads a platform sample back into sample: its times, and its data as one
// buffer. When that buffer is own, sample's buffers already hold the data.
HRESULT FromPlatformSample(IMFSample* platform, IMFMediaBuffer* own, MediaSample& sample);
