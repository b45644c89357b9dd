// The animation thread: decodes an animated GIF frame by frame and hands each
// frame to the GUI thread, which paints it on the window's canvas.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "base/thread.h"
#include "core/lxbitmap.h"
#include "widgets/widgets.h"

namespace lx {

class TGifThread : public TThread {
public:
    // Created suspended; the window sets the fields below, then calls Start.
    // It runs on the platform's default stack: the decoder keeps its tables and the
    // frame on the heap, so the thread needs no stack size of its own.
    TGifThread() = default;
    ~TGifThread() override;

    // The shortest time a frame stays on the screen, in milliseconds: frames with a
    // delay of 0 (or none) follow each other at this pace instead of as fast as the
    // thread can go.
    static constexpr int kMinFrameMs = 10;

    // Terminates the thread and waits for its end. A paint it is waiting to hand
    // over is withdrawn, so nothing is painted after Stop returns. GUI thread.
    void Stop();

    widgets::TCanvas* Canvas = nullptr;  // not owned
    std::string FileName;
    std::unique_ptr<TLxBitmap> Bitmap;  // the frame, owned while the thread runs
    int32_t FrameWidth = 0;
    int32_t AreaWidth = 0;
    int32_t FrameHeight = 0;
    int32_t AreaHeight = 0;
    int32_t FrameLeft = 0;
    int32_t FrameTop = 0;
    std::function<void(TGifThread* sender)> OnPaint;
    // Called on the GUI thread, after the worker has given up, when the file could
    // not be read; not when the animation was stopped.
    std::function<void(TGifThread* sender, std::exception_ptr error)> OnError;
    // The disposal method of the frame shown before this one (what becomes of its
    // area before this frame is drawn); 0 before the first.
    int32_t Disposal = 0;

protected:
    void Execute() override;
    bool Synchronize(const std::function<void()>& call) override;
    void TerminateRequested() override;

private:
    // Runs on the GUI thread through Synchronize.
    void DoPaint();
};

}  // namespace lx
