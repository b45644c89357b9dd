#include "app/gifthread.h"

#include <algorithm>
#include <chrono>

#include "codecs/gif/gifdecoder.h"

namespace lx {

TGifThread::~TGifThread() { Stop(); }

void TGifThread::Stop() {
    Terminate();
    // The worker may have queued a paint just before the flag was set: withdraw it
    // until the thread has ended.
    while (!WaitFor(5)) widgets::Application().RemoveSynchronize(this);
    // And what it queued just before it ended.
    widgets::Application().RemoveSynchronize(this);
}

bool TGifThread::Synchronize(const std::function<void()>& call) {
    return widgets::Application().Synchronize(call, this);
}

void TGifThread::TerminateRequested() {
    if (widgets::Application().IsMainThread()) widgets::Application().RemoveSynchronize(this);
}

void TGifThread::DoPaint() {
    // A paint that reaches the GUI thread after Stop does nothing.
    if (OnPaint && !Terminated()) OnPaint(this);
}

namespace {

// The decoder reads on to the next frame's graphic control block as soon as it has
// decoded a frame, and keeps the last block read in GraphicControlBlock. To know the
// block of each frame itself, the thread puts this mark (a block size no file can
// give) into the field just before the decoder reads on: after the read the field
// holds the next frame's own block, or the mark when that frame has none.
constexpr GifGraphicControlBlock kNoControlBlock{0, 0, 0, 0};

bool HasControlBlock(const GifGraphicControlBlock& b) { return b.blocksize != 0; }

// The first frame is read by ReadImageFile, which reads its block, decodes it and
// reads on in one call. The decoder's progress report, made while it decodes the
// frame's rows, is the moment between: the frame's own block is taken then, and
// the mark put in its place.
struct TFirstFrameControl {
    GifGraphicControlBlock Block = kNoControlBlock;
    bool Taken = false;
};

void TakeFirstFrameControl(TBitmapImageCoder* coder, void* data, int32_t, int32_t, const std::string&, uint32_t, bool&) {
    auto* control = static_cast<TFirstFrameControl*>(data);
    if (control->Taken) return;
    auto* decoder = static_cast<TGifDecoder*>(coder);
    control->Block = decoder->GraphicControlBlock;
    control->Taken = true;
    decoder->GraphicControlBlock = kNoControlBlock;
}

}  // namespace

void TGifThread::Execute() {
    using Clock = std::chrono::steady_clock;
    Bitmap = std::make_unique<TLxBitmap>();
    auto decoder = std::make_unique<TGifDecoder>();
    struct Release {
        TGifThread* self;
        std::unique_ptr<TGifDecoder>& decoder;
        ~Release() {
            decoder.reset();
            self->Bitmap.reset();
        }
    } release{this, decoder};
    try {
        decoder->Verbose = false;
        decoder->SetMultiImage(true);
        bool again = false;
        // When the next frame may be shown: the frame on the screen stays there for
        // its own delay, however long the next one takes to decode.
        Clock::time_point due = Clock::now();
        // The disposal method of the frame shown last: what becomes of its area
        // before the next frame is drawn.
        int32_t lastDisposal = 0;
        auto showFrame = [&](const GifGraphicControlBlock& own) {
            const bool controlled = HasControlBlock(own);
            Bitmap->SetTransparent(false);
            if (controlled && TransparentColorFlag(own)) Bitmap->SetTransparentColor(Bitmap->Palette[own.transparentcolor]);
            FrameLeft = decoder->ImageDescriptor.left;
            FrameTop = decoder->ImageDescriptor.top;
            FrameWidth = decoder->ImageDescriptor.width;
            FrameHeight = decoder->ImageDescriptor.height;
            Disposal = lastDisposal;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            if (wait > 0) Sleep(static_cast<int>(wait));
            if (Terminated()) return;
            Synchronize([this] { DoPaint(); });
            // The delay in hundredths of a second; a frame without one, or with 0,
            // stays kMinFrameMs, so that such an animation does not keep a core busy.
            const int delayMs = controlled ? 10 * own.delaytime : 0;
            due = Clock::now() + std::chrono::milliseconds(std::max(delayMs, kMinFrameMs));
            lastDisposal = controlled ? DisposalMethod(own) : 0;
        };
        do {
            decoder->Reset();
            TFirstFrameControl first;
            decoder->GraphicControlBlock = kNoControlBlock;
            decoder->SetProgressFunction(&TakeFirstFrameControl, &first);
            try {
                decoder->ReadImageFile(FileName, Bitmap.get());
            } catch (...) {
                decoder->SetProgressFunction(nullptr, nullptr);
                throw;
            }
            decoder->SetProgressFunction(nullptr, nullptr);
            // A first frame without a whole row reports no progress: it and the
            // second frame are then both given the block read last.
            GifGraphicControlBlock own = first.Taken ? first.Block : decoder->GraphicControlBlock;
            if (decoder->ImageAvailable && decoder->MultiImage) again = true;
            AreaWidth = decoder->ImageDescriptor.width;
            AreaHeight = decoder->ImageDescriptor.height;
            showFrame(own);
            while (decoder->ImageAvailable && decoder->MultiImage && !Terminated()) {
                own = decoder->GraphicControlBlock;
                decoder->GraphicControlBlock = kNoControlBlock;
                decoder->ReadNextImage(Bitmap.get());
                showFrame(own);
            }
        } while (again && !Terminated());
    } catch (...) {
        // An unreadable file, or one that breaks off, ends the animation; the window
        // hears of it (unless it stopped the animation itself) without the worker
        // waiting for it. A stop withdraws the report with the thread's other calls.
        const std::exception_ptr error = std::current_exception();
        if (!Terminated() && OnError) {
            auto onError = OnError;
            widgets::Application().Queue([onError, self = this, error] { onError(self, error); }, this);
        }
        Terminate();
    }
}

}  // namespace lx
