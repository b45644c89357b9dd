// Test helpers for the Autodesk, SGI, RLA and extended GIF/PNG readers: a harness row for a
// reader (its file load with progress reports going to the harness probe, its stream load
// from memory), reference decoders that print a PAM image, and small byte helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/streams.h"
#include "core/lxbitmap.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"

namespace lx::test::ext {

using Bytes = std::vector<uint8_t>;

// A reader whose progress phases are the probe's passes; a cancel request raises EAbort.
template <class R>
class TProbedReader : public R {
public:
    explicit TProbedReader(TProgressProbe* probe) : Probe(probe) {}
    void Progress(void*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& message) override {
        if (!Probe || Cancelled || stage == psEnding) return;
        if (stage == psStarting) ++Pass;
        if (Probe->Report(Pass, 0, stage == psStarting ? message : std::string(), percent)) {
            Cancelled = true;
            throw EAbort();
        }
    }
    TProgressProbe* Probe;
    int Pass = 0;
    bool Cancelled = false;
};

template <class R>
TDecoderCase Row(std::string suite, TFileSet files) {
    TDecoderCase c(std::move(suite), std::move(files));
    c.DecodeFile = [](TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<TProbedReader<R>>(job.Progress()));
        image.LoadFromFile(job.Path());
        return image;
    };
    c.DecodeBytes = [](TDecodeJob& job) -> TLxBitmap& {
        auto& image = job.Keep(std::make_unique<R>());
        const Bytes& bytes = job.Bytes();
        TReadOnlyMemoryStream s(bytes.data(), bytes.size());
        image.LoadFromStream(s);
        return image;
    };
    c.IsCancel = IsA<EAbort>;
    c.PassCountKnown = false;
    return c;
}

// Parses a PAM (P7) or binary PPM/PGM image at maxval 255.
bool ParseNetpbm(const std::string& data, TRgbaImage& out);
// A reference decoder: command + " '<file>'" prints a PAM/PPM/PGM on stdout.
TReference CommandReference(std::string name, std::string tools, std::string command);
// Pillow's RGB rendering of the first image.
TReference PillowRgbReference();

template <class R>
std::unique_ptr<R> Load(const Bytes& bytes) {
    auto image = std::make_unique<R>();
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    image->LoadFromStream(s);
    return image;
}

// What f raises as E ("" when nothing, "<other: ...>" for another class).
template <class E, class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("<other: ") + e.what() + ">";
    }
    return "";
}

}  // namespace lx::test::ext
