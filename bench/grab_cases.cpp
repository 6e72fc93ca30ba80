// ScreenGrabber::GrabFrame and the engine's frame conversion timed directly. The buffer is not
// cleared between frames, as the capture pin does not clear its samples: the grab's own zeroing is
// inside the clock.
#include "grab_cases.h"

#include <cstring>

#include <uuids.h>

#include "grabber/frame_layout.h"
#include "grabber/screen_grabber.h"
#include "module/module_objects.h"

namespace {

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

class GrabTask : public FrameTask {
public:
    explicit GrabTask(const GrabCase& c)
        : m_buffer(static_cast<size_t>(FrameStride(GrabOutputWidth(c), !c.rgb32) *
                                       GrabOutputHeight(c))) {
        m_grabber.reset(
            new ScreenGrabber(ModuleGrabberContext(), Width(c.source), Height(c.source)));
        m_grabber->SetDrawCursor(c.cursor);
        m_grabber->SetShowClicks(false);
        m_grabber->SetMultiMonitor(c.lockPath);
        m_grabber->SetHold(false);
        m_grabber->SetSourceRect(c.source);
        m_grabber->SetDestRect(RECT{0, 0, GrabOutputWidth(c), GrabOutputHeight(c)});
        m_grabber->SetReadRoute(c.route);
        m_grabber->SetScreenRead(c.read);
        m_grabber->SetStripRows(c.stripRows);
        m_grabber->SetFrameStores(c.cachedStores ? FrameStores::Cached : FrameStores::Auto);
        m_grabber->SelectDisplay(c.rgb32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
    }
    void Frame() override {
        m_grabber->GrabFrame(m_buffer.data(), static_cast<LONG>(m_buffer.size()));
    }
    const uint8_t* Output() const override { return m_buffer.data(); }
    size_t OutputSize() const override { return m_buffer.size(); }
    std::string Note() const override {
        if (!m_grabber->GetDrawCursor()) return "";
        return m_grabber->GetIconsLoaded() ? "overlay icons loaded"
                                           : "overlay icons not loaded: nothing drawn";
    }

private:
    std::unique_ptr<ScreenGrabber> m_grabber;
    std::vector<uint8_t> m_buffer;
};

// The engine's own conversion of a 32-bit image into a frame layout.
class WriteFrameTask : public FrameTask {
public:
    WriteFrameTask(LONG width, LONG height, bool rgb24, FrameStores stores)
        : m_width(width),
          m_height(height),
          m_rgb24(rgb24),
          m_stores(stores),
          m_source(static_cast<size_t>(width) * height * 4),
          m_buffer(static_cast<size_t>(FrameStride(width, rgb24) * height)) {
        for (size_t i = 0; i < m_source.size(); ++i)
            m_source[i] = static_cast<uint8_t>(i * 131u + (i >> 12));
    }
    void Frame() override {
        const SourceImage image = {m_source.data(), int64_t{m_width} * 4, m_width,   m_height, 32,
                                   0x00FF0000,      0x0000FF00,           0x000000FF};
        // Bottom row first, as the pin asks for both types by default.
        WriteFrame(image, m_width, m_height, m_rgb24, true, m_buffer.data(),
                   static_cast<LONG>(m_buffer.size()), m_stores);
    }

private:
    LONG m_width, m_height;
    bool m_rgb24;
    FrameStores m_stores;
    std::vector<uint8_t> m_source;
    std::vector<uint8_t> m_buffer;
};

class RowKernelTask : public FrameTask {
public:
    RowKernelTask(size_t pixels, void (*kernel)(const BYTE*, BYTE*, size_t), size_t outBytes)
        : m_pixels(pixels), m_kernel(kernel), m_source(pixels * 4), m_dest(pixels * outBytes) {
        for (size_t i = 0; i < m_source.size(); ++i)
            m_source[i] = static_cast<uint8_t>(i * 131u + (i >> 12));
    }
    void Frame() override { m_kernel(m_source.data(), m_dest.data(), m_pixels); }

private:
    size_t m_pixels;
    void (*m_kernel)(const BYTE*, BYTE*, size_t);
    std::vector<uint8_t> m_source, m_dest;
};

class ScaleTask : public FrameTask {
public:
    ScaleTask(LONG sw, LONG sh, LONG dw, LONG dh, ScaleKernel kernel)
        : m_sw(sw),
          m_dw(dw),
          m_kernel(kernel),
          m_source(static_cast<size_t>(sw) * sh * 4),
          m_dest(static_cast<size_t>(dw) * dh * 4) {
        for (size_t i = 0; i < m_source.size(); ++i)
            m_source[i] = static_cast<uint8_t>(i * 131u + (i >> 12));
        m_ready = m_scaler.Prepare(sw, sh, dw, dh);
    }
    void Frame() override {
        if (m_ready)
            m_scaler.Scale(m_source.data(), int64_t{m_sw} * 4, m_dest.data(), int64_t{m_dw} * 4,
                           m_kernel);
    }

private:
    LONG m_sw, m_dw;
    ScaleKernel m_kernel;
    std::vector<uint8_t> m_source, m_dest;
    FrameScaler m_scaler;
    bool m_ready = false;
};

}  // namespace

std::unique_ptr<FrameTask> MakeRowKernelTask(size_t pixels,
                                             void (*kernel)(const BYTE*, BYTE*, size_t),
                                             size_t outBytes) {
    return std::unique_ptr<FrameTask>(new RowKernelTask(pixels, kernel, outBytes));
}

std::unique_ptr<FrameTask> MakeScaleTask(LONG sw, LONG sh, LONG dw, LONG dh, ScaleKernel kernel) {
    return std::unique_ptr<FrameTask>(new ScaleTask(sw, sh, dw, dh, kernel));
}

int GrabOutputWidth(const GrabCase& c) {
    if (c.destWidth > 0) return c.destWidth;
    return c.halfSize ? Width(c.source) / 2 : Width(c.source);
}
int GrabOutputHeight(const GrabCase& c) {
    if (c.destHeight > 0) return c.destHeight;
    return c.halfSize ? Height(c.source) / 2 : Height(c.source);
}
int GrabBytesPerPixel(const GrabCase& c) {
    return c.rgb32 ? 4 : 3;
}

std::string GrabCaseName(const GrabCase& c) {
    std::string name = c.rgb32 ? "RGB32" : "RGB24";
    if (c.route == ReadRoute::DirectDraw) {
        name += c.lockPath ? " DirectDraw lock" : " DirectDraw DC";
    } else {
        name += c.lockPath ? " screen-DC multi" : " screen-DC";
    }
    if (c.destWidth > 0) {
        name += " " + std::to_string(Width(c.source)) + "x" + std::to_string(Height(c.source)) +
                " -> " + std::to_string(c.destWidth) + "x" + std::to_string(c.destHeight);
    } else {
        name += c.halfSize ? " half" : " full";
    }
    name += c.cursor ? " cursor" : "";
    if (c.route == ReadRoute::ScreenDc && c.read == ScreenRead::Strips) {
        name += c.stripRows > 0 ? ", " + std::to_string(c.stripRows) + "-row strips" : ", strips";
    } else if (c.route == ReadRoute::ScreenDc) {
        name += ", whole frame";
        if (c.stripRows > 0) name += " in " + std::to_string(c.stripRows) + "-row bands";
    }
    name += c.cachedStores ? ", cached stores" : "";
    return name;
}

std::vector<GrabCase> ScreenDcGrabCases(RECT source) {
    std::vector<GrabCase> cases;
    for (int lock = 0; lock < 2; ++lock) {
        for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
            for (int cursor = 0; cursor < 2; ++cursor) {
                GrabCase c;
                c.source = source;
                c.lockPath = lock != 0;
                c.rgb32 = rgb32 != 0;
                c.cursor = cursor != 0;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

std::vector<GrabCase> DirectDrawGrabCases(RECT source) {
    std::vector<GrabCase> cases;
    for (int lock = 0; lock < 2; ++lock) {
        for (int rgb32 = 0; rgb32 < 2; ++rgb32) {
            for (int half = 0; half < 2; ++half) {
                GrabCase c;
                c.source = source;
                c.route = ReadRoute::DirectDraw;
                c.lockPath = lock != 0;
                c.rgb32 = rgb32 != 0;
                c.halfSize = half != 0;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

std::unique_ptr<FrameTask> MakeGrabTask(const GrabCase& c) {
    return std::unique_ptr<FrameTask>(new GrabTask(c));
}

std::unique_ptr<FrameTask> MakeWriteFrameTask(LONG width, LONG height, bool rgb24,
                                              FrameStores stores) {
    return std::unique_ptr<FrameTask>(new WriteFrameTask(width, height, rgb24, stores));
}
