// SPDX-License-Identifier: GPL-3.0-or-later
#include <new>

#include "codec/MfTransforms.h"

namespace {

// A platform buffer over one of the layer's buffers: a picture or an access
// unit goes to the transform, and a decoded picture comes back, without a
// copy. The layer's buffer stays alive as long as the transform holds this.
struct LayerBuffer final : IMFMediaBuffer {
    // Starts at one for whoever creates the object; ToPlatformSample hands that reference to a
    // ComRef.
    LONG references = 1;
    MediaBufferPtr buffer;

    explicit LayerBuffer(MediaBufferPtr held) : buffer(std::move(held)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaBuffer)) {
            *object = static_cast<IMFMediaBuffer*>(this);
            // COM hands out each interface pointer with its own reference, which the receiver
            // releases.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The decision rests on the value the decrement returned. Reading the field again could
        // touch an object another thread has deleted in the meantime.
        ULONG left = InterlockedDecrement(&references);
        if (left == 0)
            delete this;
        return left;
    }
    // Hands out the layer's memory itself, so locks may overlap and Unlock has nothing to undo.
    // The pointer stays good while this object holds the buffer.
    HRESULT STDMETHODCALLTYPE Lock(BYTE** bytes, DWORD* maxLength, DWORD* currentLength) override {
        if (bytes == nullptr)
            return E_POINTER;
        *bytes = buffer->data;
        if (maxLength != nullptr)
            *maxLength = buffer->maxLength;
        if (currentLength != nullptr)
            *currentLength = buffer->currentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
        if (length == nullptr)
            return E_POINTER;
        *length = buffer->currentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
        // Writes through to the layer's buffer, so the length a transform sets on its output is
        // seen by the caller without a copy back.
        return buffer->SetCurrentLength(length);
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
        if (length == nullptr)
            return E_POINTER;
        *length = buffer->maxLength;
        return S_OK;
    }
};

// The layer's view of a platform buffer, locked for as long as it is held.
HRESULT WrapPlatformBuffer(IMFMediaBuffer* platform, MediaBufferPtr& buffer) {
    BYTE* bytes = nullptr;
    DWORD maxLength = 0, currentLength = 0;
    HRESULT hr = platform->Lock(&bytes, &maxLength, &currentLength);
    if (FAILED(hr))
        return hr;
    // Taken only once Lock has succeeded, because the deleter both unlocks and releases. It comes
    // before the shared pointer is built, since a failed construction runs the deleter at once.
    platform->AddRef();
    std::shared_ptr<void> storage(platform, [](void* held) {
        auto* locked = static_cast<IMFMediaBuffer*>(held);
        locked->Unlock();
        locked->Release();
    });
    // The view spans the valid bytes, not the capacity: a buffer of 4096 bytes with 1200 in use is
    // wrapped as 1200.
    buffer = WrapMemory(bytes, currentLength, std::move(storage));
    return S_OK;
}

}  // namespace

// Wraps each buffer in turn without copying its bytes. If own is given, it must point to a null
// pointer on entry; it then receives the first wrapper, borrowed and valid only as long as the
// platform sample holds it.
HRESULT ToPlatformSample(const MediaSample& sample, ComRef<IMFSample>& platform,
                         IMFMediaBuffer** own) {
    HRESULT hr = mfplat::CreateSample(platform.Out());
    if (FAILED(hr))
        return hr;
    for (const MediaBufferPtr& buffer : sample.buffers) {
        auto* made = new (std::nothrow) LayerBuffer(buffer);
        if (made == nullptr)
            return E_OUTOFMEMORY;
        // Adopts the creating reference. AddBuffer takes another for the sample, so this one can
        // go at the end of each round.
        ComRef<IMFMediaBuffer> held(made);
        hr = platform->AddBuffer(held.get());
        if (FAILED(hr))
            return hr;
        if (own != nullptr && *own == nullptr)
            *own = held.get();  // the sample keeps it alive
    }
    platform->SetSampleTime(sample.time);
    platform->SetSampleDuration(sample.duration);
    return S_OK;
}

HRESULT FromPlatformSample(IMFSample* platform, IMFMediaBuffer* own, MediaSample& sample) {
    LONGLONG value = 0;
    // A sample without a time or duration leaves the caller's value standing.
    if (SUCCEEDED(platform->GetSampleTime(&value)))
        sample.time = value;
    if (SUCCEEDED(platform->GetSampleDuration(&value)))
        sample.duration = value;
    ComRef<IMFMediaBuffer> contiguous;
    HRESULT hr = platform->ConvertToContiguousBuffer(contiguous.Out());
    if (FAILED(hr))
        return hr;
    // The transform wrote straight into the caller's buffer, so bytes and length are already in
    // place. A different buffer is wrapped below and replaces the whole list.
    if (contiguous.get() == own)
        return S_OK;
    MediaBufferPtr buffer;
    hr = WrapPlatformBuffer(contiguous.get(), buffer);
    if (FAILED(hr))
        return hr;
    sample.buffers.assign(1, std::move(buffer));
    return S_OK;
}
