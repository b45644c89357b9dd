#include "app/gifthread.h"

#include "codecs/gif/gifdecoder.h"

namespace lx {

TGifThread::~TGifThread() { Stop(); }

void TGifThread::Stop() {
    Terminate();
    // The worker may have queued a paint just before the flag was set: withdraw it
    // until the thread has ended.
    while (!WaitFor(5)) widgets::Application().RemoveSynchronize(this);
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

void TGifThread::Execute() {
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
        auto takeFrame = [&] {
            if (TransparentColorFlag(decoder->GraphicControlBlock))
                Bitmap->SetTransparentColor(Bitmap->Palette[decoder->GraphicControlBlock.transparentcolor]);
            FrameLeft = decoder->ImageDescriptor.left;
            FrameTop = decoder->ImageDescriptor.top;
            FrameWidth = decoder->ImageDescriptor.width;
            FrameHeight = decoder->ImageDescriptor.height;
        };
        auto paint = [&] {
            if (!Terminated()) Synchronize([this] { DoPaint(); });
            Sleep(1);
        };
        do {
            decoder->Reset();
            decoder->ReadImageFile(FileName, Bitmap.get());
            takeFrame();
            AreaWidth = FrameWidth;
            AreaHeight = FrameHeight;
            paint();
            if (decoder->ImageAvailable && decoder->MultiImage) again = true;
            while (decoder->ImageAvailable && decoder->MultiImage && !Terminated()) {
                Sleep(10 * decoder->GraphicControlBlock.delaytime);
                if (Terminated()) break;
                decoder->ReadNextImage(Bitmap.get());
                takeFrame();
                Disposal = DisposalMethod(decoder->GraphicControlBlock);
                paint();
            }
        } while (again && !Terminated());
    } catch (...) {
        // An unreadable file, or one that breaks off, ends the animation quietly.
        Terminate();
    }
}

}  // namespace lx
