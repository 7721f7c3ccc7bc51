// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop duplication (DXGI 1.1) of one output, read back through a
// Direct3D 11 staging texture that also keeps the last desktop picture.
// The duplication's move and dirty rectangles are the picture's changes;
// the copy lent to the capture thread takes only those rows from the
// texture.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/CaptureSource.h"
#include "capture/DxgiCaptureSource.h"
#include "capture/Win32Cursor.h"
#include "capture/Win32Handles.h"

OpenResult DxgiOpenFailure(OpenStep step, uint32_t hr) {
    OpenResult result;
    result.failedStep = step;
    result.code = hr;
    char line[64] = "";
    switch (step) {
        case OpenStep::Connect:
            std::snprintf(line, sizeof(line), "CreateDXGIFactory1 failed");
            break;
        case OpenStep::Screen:
            std::snprintf(line, sizeof(line), "EnumAdapters1 failed");
            break;
        case OpenStep::Monitor:
            std::snprintf(line, sizeof(line), "EnumOutputs failed");
            break;
        case OpenStep::ReadPath:
            std::snprintf(line, sizeof(line), "IDXGIOutput1 not available");
            break;
        case OpenStep::ChangeTracking:
            std::snprintf(line, sizeof(line), "D3D11CreateDevice failed hr=0x%08X", hr);
            break;
        case OpenStep::Duplicate:
            std::snprintf(line, sizeof(line), "DuplicateOutput failed hr=0x%08X", hr);
            break;
        case OpenStep::Unavailable:
        case OpenStep::None:
            break;
    }
    result.reason = line;
    return result;
}

namespace {

OpenResult Fail(OpenStep step, HRESULT hr = 0) {
    return DxgiOpenFailure(step, static_cast<uint32_t>(hr));
}

struct DxgiCaptureSource : CaptureSource {
    // Released in reverse order of making: the members go last to first.
    ComRef<IDXGIFactory1> factory;
    ComRef<IDXGIAdapter1> adapter;
    ComRef<IDXGIOutput> output;
    ComRef<IDXGIOutput1> output1;
    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
    ComRef<IDXGIOutputDuplication> duplication;
    ComRef<ID3D11Texture2D> staging;
    int width = 0;
    int height = 0;
    bool rotated = false;          // the rectangles would need turning: every change is whole
    std::vector<uint8_t> picture;  // the lent copy of the staging texture
    ChangedAreas unread;           // where it is behind the texture (all of it at first)
    std::vector<uint8_t> metadata;

    OpenResult Open(const MonitorInfo& monitor) override {
        if (monitor.adapterIndex < 0)  // a monitor only GDI listed
            return Fail(OpenStep::Screen);
        if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), OutVoid(factory))))
            return Fail(OpenStep::Connect);
        if (FAILED(factory->EnumAdapters1(static_cast<UINT>(monitor.adapterIndex), adapter.Out())))
            return Fail(OpenStep::Screen);
        if (FAILED(adapter->EnumOutputs(static_cast<UINT>(monitor.outputIndex), output.Out())))
            return Fail(OpenStep::Monitor);
        if (FAILED(output->QueryInterface(__uuidof(IDXGIOutput1), OutVoid(output1))))
            return Fail(OpenStep::ReadPath);
        HRESULT hr = D3D11CreateDevice(adapter.p, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0,
                                       D3D11_SDK_VERSION, device.Out(), nullptr, context.Out());
        if (FAILED(hr))
            return Fail(OpenStep::ChangeTracking, hr);
        hr = output1->DuplicateOutput(device.p, duplication.Out());
        if (FAILED(hr))
            return Fail(OpenStep::Duplicate, hr);
        DXGI_OUTDUPL_DESC desc{};
        duplication->GetDesc(&desc);
        rotated = desc.Rotation != DXGI_MODE_ROTATION_IDENTITY &&
                  desc.Rotation != DXGI_MODE_ROTATION_UNSPECIFIED;
        OpenResult result;
        width = result.width = static_cast<int>(desc.ModeDesc.Width);
        height = result.height = static_cast<int>(desc.ModeDesc.Height);
        DXGI_OUTPUT_DESC place{};
        result.rect = monitor.desktopRect;
        if (SUCCEEDED(output->GetDesc(&place))) {
            const RECT& r = place.DesktopCoordinates;
            result.rect = {r.left, r.top, r.right, r.bottom};
        }
        return result;
    }

    bool CreateStaging() override {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(width);
        desc.Height = static_cast<UINT>(height);
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        // CopyResource converts and scales nothing, so format and size must match the duplicated
        // image.
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        return SUCCEEDED(device->CreateTexture2D(&desc, nullptr, staging.Out()));
    }

    AcquireResult Acquire(int timeoutMs) override {
        AcquireResult result;
        DXGI_OUTDUPL_FRAME_INFO info{};
        ComRef<IDXGIResource> resource;
        HRESULT hr =
            duplication->AcquireNextFrame(static_cast<UINT>(timeoutMs), &info, resource.Out());
        if (hr == DXGI_ERROR_WAIT_TIMEOUT)
            return result;
        if (FAILED(hr)) {
            result.outcome = AcquireOutcome::Lost;
            result.code = static_cast<uint32_t>(hr);
            return result;
        }
        result.outcome = AcquireOutcome::Acquired;
        ComRef<ID3D11Texture2D> texture;
        if (SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), OutVoid(texture)))) {
            context->CopyResource(staging.p, texture.p);
            result.imageChanged = info.LastPresentTime.QuadPart != 0;
            if (result.imageChanged) {
                result.changed = FrameChanges(info);
                AddChanges(unread, result.changed, width, height);
            }
        }
        duplication->ReleaseFrame();
        return result;
    }

    void AddRect(ChangedAreas& changes, const RECT& r) {
        AddChangedArea(changes, PixelArea{r.left, r.top, r.right, r.bottom}, width, height);
    }

    // The frame's moved areas (where they went and where they came from)
    // and dirty ones; whole where the duplication gives none or they cannot
    // be read.
    ChangedAreas FrameChanges(const DXGI_OUTDUPL_FRAME_INFO& info) {
        if (rotated || info.TotalMetadataBufferSize == 0)
            return ChangedAreas{};
        metadata.resize(info.TotalMetadataBufferSize);
        const UINT size = info.TotalMetadataBufferSize;
        UINT used = 0;
        auto* moves = reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(metadata.data());
        if (FAILED(duplication->GetFrameMoveRects(size, moves, &used)))
            return ChangedAreas{};
        ChangedAreas changes = NoChange();
        for (UINT i = 0; i < used / sizeof(DXGI_OUTDUPL_MOVE_RECT); ++i) {
            const RECT& to = moves[i].DestinationRect;
            const POINT& from = moves[i].SourcePoint;
            AddRect(changes, to);
            AddRect(changes, RECT{from.x, from.y, from.x + (to.right - to.left),
                                  from.y + (to.bottom - to.top)});
        }
        auto* dirty = reinterpret_cast<RECT*>(metadata.data());
        if (FAILED(duplication->GetFrameDirtyRects(size, dirty, &used)))
            return ChangedAreas{};
        for (UINT i = 0; i < used / sizeof(RECT); ++i)
            AddRect(changes, dirty[i]);
        return changes;
    }

    // The rows of the areas from the staging texture into the lent copy.
    uint8_t* LendImage() override {
        const size_t row = static_cast<size_t>(width) * 4;
        picture.resize(row * static_cast<size_t>(height));
        if (!unread.whole && unread.areas.empty())
            return picture.data();
        D3D11_MAPPED_SUBRESOURCE mapped{};
        if (FAILED(context->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped)))
            return nullptr;
        const auto* texture = static_cast<const uint8_t*>(mapped.pData);
        std::vector<PixelArea> areas = unread.areas;
        if (unread.whole)
            areas.assign(1, PixelArea{0, 0, width, height});
        for (const PixelArea& a : areas) {
            const size_t left = static_cast<size_t>(a.left) * 4;
            const size_t bytes = static_cast<size_t>(a.right - a.left) * 4;
            for (int y = a.top; y < a.bottom; ++y) {
                std::memcpy(picture.data() + y * row + left,
                            texture + y * size_t{mapped.RowPitch} + left, bytes);
            }
        }
        context->Unmap(staging.p, 0);
        unread = NoChange();
        return picture.data();
    }

    bool ReadImage(uint8_t* destination) override {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Without a do-not-wait flag, Map blocks until the queued copy has finished.
        if (FAILED(context->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped)))
            return false;
        const size_t row = static_cast<size_t>(width) * 4;
        // The mapped row pitch can exceed the picture's row.
        for (int y = 0; y < height; ++y) {
            // The destination is packed and must hold width * height * 4 bytes: at width 1366 each
            // row advances it by 5464, whatever the source pitch.
            std::memcpy(destination + y * row,
                        static_cast<const uint8_t*>(mapped.pData) + y * size_t{mapped.RowPitch},
                        row);
        }
        // The texture must be unmapped before the next Acquire can copy into it.
        context->Unmap(staging.p, 0);
        return true;
    }

    bool QueryPointer(PointerState& pointer) override { return QueryWin32Pointer(pointer); }
    bool QueryCursor(CursorImage& cursor) override { return QueryWin32Cursor(cursor); }
};

}  // namespace

std::unique_ptr<CaptureSource> MakeDxgiCaptureSource() {
    return std::make_unique<DxgiCaptureSource>();
}
