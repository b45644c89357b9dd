// The time a window takes to paint a picture in its image control, on a real back
// end (GTK 2, GTK 1.2, or Win32 under Windows or wine): a window of the test
// program's size shows a picture of each size asked for, and the whole image
// control is painted again and again, each paint made at once (TControl::Update)
// and timed until the system has it.
//
//   lxpaint-<back end> [repeats] [WIDTHxHEIGHT ...]
//
// Prints one line per picture, with and without a mask: the least and the median
// time of a paint in milliseconds. Needs a display (Xvfb will do).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "widgets/widgets.h"

using namespace lx::widgets;

namespace {

struct TSize {
    int Width, Height;
};

// A gradient picture; with a mask, every other block of 8 x 8 pixels is hidden.
void SetPicture(TBitmap& picture, const TSize& size, bool masked) {
    TLazIntfImage image(size.Width, size.Height);
    for (int y = 0; y < size.Height; ++y) {
        TWColor* row = image.GetScanLine(y);
        for (int x = 0; x < size.Width; ++x)
            row[x] = static_cast<TWColor>((x * 255 / size.Width) | ((y * 255 / size.Height) << 8) | (((x + y) & 0xFF) << 16));
    }
    TBitmapHandle bitmap;
    TMaskHandle mask;
    if (!masked) {
        image.CreateBitmaps(bitmap, mask);
    } else {
        TRawImageDescription d = ScreenDescription();
        const int64_t rowBytes = d.MaskRowBytes(size.Width);
        std::vector<uint8_t> bits(static_cast<size_t>(rowBytes) * static_cast<size_t>(size.Height));
        for (int y = 0; y < size.Height; ++y)
            for (int64_t b = 0; b < rowBytes; ++b) bits[static_cast<size_t>(y * rowBytes + b)] = ((y / 8 + b) & 1) ? 0xFF : 0x00;
        if (!WidgetSet().CreateBitmaps(image, bits.data(), bits.size(), d, bitmap, mask)) throw FPImageException("Failed to create bitmaps");
    }
    picture.SetHandles(bitmap, mask);
}

class TPaintForm : public TForm {
public:
    TPaintForm() : Image(this) {
        SetBounds(0, 0, 899, 678);
        SetCaption("lxpaint");
        Image.SetBounds(0, 29, 899, 625);
        Image.Align = TAlign::alClient;
        SetClientSize(899, 654);
    }
    ~TPaintForm() override { DestroyHandle(); }
    TImage Image;
};

}  // namespace

int main(int argc, char** argv) {
    int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<TSize> sizes;
    for (int i = 2; i < argc; ++i) {
        TSize s{};
        if (std::sscanf(argv[i], "%dx%d", &s.Width, &s.Height) == 2 && s.Width > 0 && s.Height > 0) sizes.push_back(s);
    }
    if (sizes.empty()) sizes = {{3000, 2000}, {4000, 3000}};
    int status = 0;
    TPaintForm form;
    bool measured = false;
    // The window is shown and mapped by the event loop; the paints are timed from it
    // once it is on the screen.
    std::thread measure([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Application().Queue([&] {
            try {
                for (const TSize& size : sizes)
                    for (bool masked : {false, true}) {
                        SetPicture(form.Image.Picture, size, masked);
                        form.Update();
                        std::vector<double> ms;
                        for (int i = 0; i < repeats; ++i) {
                            form.Image.Changed();  // the whole image control to paint again
                            auto t0 = std::chrono::steady_clock::now();
                            form.Update();
                            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                        }
                        std::sort(ms.begin(), ms.end());
                        std::printf("%dx%d%s in an image control of %dx%d: paint %.2f ms least, %.2f ms median (%d paints)\n",
                                    size.Width, size.Height, masked ? " masked" : "", form.Image.Width, form.Image.Height,
                                    ms.front(), ms[ms.size() / 2], repeats);
                        std::fflush(stdout);
                    }
                measured = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "lxpaint: %s\n", e.what());
                status = 1;
            }
            form.Close();
        });
    });
    Application().Run(form);
    measure.join();
    return measured ? status : 1;
}
