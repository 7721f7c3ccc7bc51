// SPDX-License-Identifier: GPL-3.0-or-later
// The transform layer on Media Foundation: enumeration with MFTEnumEx, the
// platform transform and its codec API behind the layer's interface, and the
// platform's start and end.
#include <strmif.h>
#include <windows.h>

#include "codec/MfTransforms.h"

namespace {

// Puts Media Foundation's transforms behind the layer's own interfaces. Enumeration yields
// activations, and running one creates an MfTransform, which converts types and samples on the way
// in and out and uses stream 0 throughout. Attributes the caller changes are held in a local copy
// and pushed to the platform's store at the start of the next type, message or sample call. The
// functions at the end start and stop the platform and enter or leave COM for a thread.
const GUID& PropertyGuid(CodecProperty property) {
    switch (property) {
        case CodecProperty::RateControlMode:
            return codecapi::kRateControlMode;
        case CodecProperty::MeanBitRate:
            return codecapi::kMeanBitRate;
        case CodecProperty::MaxBitRate:
            return codecapi::kMaxBitRate;
        case CodecProperty::LowLatencyMode:
            return codecapi::kLowLatencyMode;
        case CodecProperty::GopSize:
            return codecapi::kGopSize;
        case CodecProperty::BPictureCount:
            return codecapi::kBPictureCount;
        case CodecProperty::QualityVsSpeed:
            return codecapi::kQualityVsSpeed;
        // Leaves the switch for the final return, which gives the function a result on every path.
        case CodecProperty::ForceKeyFrame:
            break;
    }
    return codecapi::kForceKeyFrame;
}

struct MfCodecApi final : CodecApi {
    ComRef<ICodecAPI> api;

    MediaResult SetValue(CodecProperty property, const CodecValue& value) override {
        VARIANT variant;
        VariantInit(&variant);
        // A bool must travel as VT_BOOL, whose true is -1 and not 1; anything else is read as
        // uint32_t and sent as VT_UI4. Neither form owns memory, so the variant needs no clearing.
        if (const bool* flag = std::get_if<bool>(&value)) {
            variant.vt = VT_BOOL;
            variant.boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
        } else {
            variant.vt = VT_UI4;
            variant.ulVal = std::get<uint32_t>(value);
        }
        return api->SetValue(&PropertyGuid(property), &variant);
    }
};

struct MfTransform final : MediaTransform {
    ComRef<IMFTransform> transform;
    ComRef<IMFAttributes> store;  // the transform's attribute store, once asked for
    MediaAttributes attributes;   // the caller's view of that store
    MediaAttributes written;      // what of it has reached the store

    // Values the caller put into the attribute store reach the platform's
    // store before the transform's next call.
    void SyncAttributes() {
        // Without a store GetAttributes has not succeeded yet, so the caller has had no view to
        // change. Comparing with the last copy keeps unchanged values from being sent before each
        // call.
        if (!store || attributes.values == written.values)
            return;
        WriteAttributes(attributes, store.get());
        written.values = attributes.values;
    }

    MediaResult SetOutputType(const MediaType& type) override {
        SyncAttributes();
        ComRef<IMFMediaType> platform;
        HRESULT hr = ToPlatformType(type, platform);
        return FAILED(hr) ? hr : transform->SetOutputType(0, platform.get(), 0);
    }
    MediaResult SetInputType(const MediaType& type) override {
        SyncAttributes();
        ComRef<IMFMediaType> platform;
        HRESULT hr = ToPlatformType(type, platform);
        return FAILED(hr) ? hr : transform->SetInputType(0, platform.get(), 0);
    }
    MediaResult GetOutputAvailableType(uint32_t index, MediaTypePtr& type) override {
        ComRef<IMFMediaType> platform;
        HRESULT hr = transform->GetOutputAvailableType(0, index, platform.Out());
        // When the call fails, type keeps its former value and the platform's code goes back
        // unchanged, so a caller counting index upwards can see where the list ends.
        if (SUCCEEDED(hr) && platform)
            type = FromPlatformType(platform.get());
        return hr;
    }
    MediaResult GetOutputCurrentType(MediaTypePtr& type) override {
        ComRef<IMFMediaType> platform;
        HRESULT hr = transform->GetOutputCurrentType(0, platform.Out());
        if (SUCCEEDED(hr) && platform)
            type = FromPlatformType(platform.get());
        return hr;
    }
    MediaResult GetOutputStreamInfo(OutputStreamInfo& info) override {
        MFT_OUTPUT_STREAM_INFO platform{};
        HRESULT hr = transform->GetOutputStreamInfo(0, &platform);
        if (SUCCEEDED(hr)) {
            info.flags = platform.dwFlags;
            info.size = platform.cbSize;
        }
        return hr;
    }
    MediaResult GetAttributes(MediaAttributes*& held) override {
        // The platform is asked until it once yields a store, which is then kept. Success without
        // a store is turned into E_NOTIMPL, so S_OK always comes with a usable view.
        if (!store) {
            HRESULT hr = transform->GetAttributes(store.Out());
            if (FAILED(hr) || !store)
                return FAILED(hr) ? hr : E_NOTIMPL;
        }
        // Points into this object: the caller must not use it after the transform is gone. Edits
        // made through it take effect at the next call that runs SyncAttributes.
        held = &attributes;
        return S_OK;
    }
    MediaResult ProcessMessage(TransformMessage message) override {
        SyncAttributes();
        return transform->ProcessMessage(static_cast<MFT_MESSAGE_TYPE>(message), 0);
    }
    MediaResult ProcessInput(const MediaSamplePtr& sample) override {
        SyncAttributes();
        if (sample == nullptr)
            return E_POINTER;
        ComRef<IMFSample> platform;
        HRESULT hr = ToPlatformSample(*sample, platform, nullptr);
        return FAILED(hr) ? hr : transform->ProcessInput(0, platform.get(), 0);
    }
    MediaResult ProcessOutput(MediaSamplePtr& sample) override;
    std::shared_ptr<CodecApi> QueryCodecApi() override {
        auto codec = std::make_shared<MfCodecApi>();
        // QueryInterface adds the reference that the ComRef then owns, so the codec API can
        // outlive this object.
        if (FAILED(transform->QueryInterface(IID_ICodecAPI,
                                             reinterpret_cast<void**>(codec->api.Out()))) ||
            !codec->api)
            return nullptr;
        return codec;
    }
};

// Works in two modes. With a sample from the caller the transform writes into that sample's
// buffers; with null the transform is expected to supply one, which is converted into a new
// MediaSample. The platform's failure codes pass through as they are, and sample is then left
// alone.
MediaResult MfTransform::ProcessOutput(MediaSamplePtr& sample) {
    SyncAttributes();
    ComRef<IMFSample> given;
    // Borrowed from given, which lives to the end of the function; it lets FromPlatformSample tell
    // the caller's buffer from another.
    IMFMediaBuffer* own = nullptr;
    if (sample != nullptr) {
        HRESULT hr = ToPlatformSample(*sample, given, &own);
        if (FAILED(hr))
            return hr;
    }
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    output.pSample = given.get();
    DWORD status = 0;
    HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
    // Events are the caller's to release whether the call succeeded or not, so this comes before
    // hr is looked at.
    if (output.pEvents != nullptr)
        output.pEvents->Release();
    // A sample the transform made is ours to release.
    ComRef<IMFSample> made(sample == nullptr ? output.pSample : nullptr);
    if (FAILED(hr))
        return hr;
    if (sample != nullptr)
        return FromPlatformSample(given.get(), own, *sample);
    // Success without a sample is passed on with sample still null, so callers have to check both.
    if (!made)
        return hr;
    auto result = std::make_shared<MediaSample>();
    HRESULT read = FromPlatformSample(made.get(), nullptr, *result);
    if (FAILED(read))
        return read;
    sample = std::move(result);
    return hr;
}

std::string Utf8(const wchar_t* text) {
    // With length -1 the terminator is counted: "abc" gives 4, the string is made 4 long, filled,
    // then cut to 3. A size of 0 is a failure and 1 an empty text; both give an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.resize(static_cast<size_t>(size) - 1);
    return converted;
}

std::string FriendlyName(IMFActivate* activate) {
    TaskMemory<wchar_t> name;
    UINT32 length = 0;
    if (FAILED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, name.Out(), &length)) ||
        name.p == nullptr)
        return {};
    return Utf8(name.p);
}

}  // namespace

// Looks for synchronous transforms that take H.264 in (decoder) or give it out (encoder); the
// other side is left open with null. The list is emptied first, so on failure it is empty, and
// finding nothing is still S_OK.
MediaResult EnumPlatformTransforms(TransformCategory category, ActivationList& activations) {
    activations.clear();
    const bool encoder = category == TransformCategory::VideoEncoder;
    MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
    // Frees only the array itself; the reference in each element is released separately in the
    // loop.
    TaskMemory<IMFActivate*> array;
    UINT32 count = 0;
    HRESULT hr = mfplat::EnumTransforms(
        encoder ? MFT_CATEGORY_VIDEO_ENCODER : MFT_CATEGORY_VIDEO_DECODER,
        MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, encoder ? nullptr : &h264,
        encoder ? &h264 : nullptr, array.Out(), &count);
    if (FAILED(hr))
        return hr;
    for (UINT32 i = 0; i < count; ++i) {
        ComRef<IMFActivate> each(array.p[i]);  // released with its activation
        auto activation = std::make_shared<TransformActivation>();
        activation->name = FriendlyName(each.get());
        // The lambda's copy of each adds a reference, so the platform's activation object lives as
        // long as the entry in the list, beyond this loop.
        activation->activate = [each](MediaTransformPtr& transform) -> MediaResult {
            auto made = std::make_shared<MfTransform>();
            HRESULT result = each->ActivateObject(IID_IMFTransform,
                                                  reinterpret_cast<void**>(made->transform.Out()));
            if (FAILED(result) || !made->transform)
                return FAILED(result) ? result : E_NOINTERFACE;
            transform = std::move(made);
            return S_OK;
        };
        activations.push_back(std::move(activation));
    }
    return S_OK;
}

MediaResult StartMediaPlatform() {
    return mfplat::Startup();
}

void StopMediaPlatform() {
    mfplat::Shutdown();
}

// True also when COM was already set up on this thread in the same mode, because that call counts
// and needs its own CoUninitialize. A thread already in another mode gives false.
bool EnterMediaThread() {
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

// Must run on the thread that called EnterMediaThread, with the value it returned: ending COM
// after a failed start would undo someone else's initialisation.
void LeaveMediaThread(bool entered) {
    if (entered)
        CoUninitialize();
}
