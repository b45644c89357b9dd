// The GIF decoder in the decoder harness, frame by frame and whole-file (the
// first image), on the fixtures made by ImageMagick, Pillow and giflib and on
// the public suites: the frames give giflib's (or, where giflib refuses the
// file, netpbm's) frames; every cut fails cleanly, frame by frame always.
#include <gtest/gtest.h>

#include <sstream>

#include "codecs/gif/gifdecoder.h"
#include "tests/common/decoderharness.h"
#include "tests/common/testutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::GifFrame;

// "" when our frame equals the reference's: size, indices, the colours of its
// table (ours always has 256 entries) and, frame by frame, its position.
std::string FrameDifference(const GifFrame& ours, const GifFrame& ref, bool position) {
    std::ostringstream s;
    if (position && (ours.left != ref.left || ours.top != ref.top))
        s << "position " << ours.left << "," << ours.top << ", expected " << ref.left << "," << ref.top;
    else if (ours.width != ref.width || ours.height != ref.height)
        s << "size " << ours.width << "x" << ours.height << ", expected " << ref.width << "x" << ref.height;
    else if (ours.indices != ref.indices)
        s << "indices differ";
    else if (ours.colors.size() != 256u)
        s << ours.colors.size() << " palette entries";
    else
        for (size_t c = 0; c < ref.colors.size(); ++c)
            if (ours.colors[c] != ref.colors[c]) {
                s << "palette entry " << c;
                break;
            }
    return s.str();
}

// "" when netpbm's colours of frame i equal ours; false when netpbm cannot read it.
bool NetpbmDifference(const std::string& path, int frame, const GifFrame& ours, std::string& difference) {
    int w, h;
    std::vector<uint8_t> rgb;
    if (!test::NetpbmFrameRgb(path, frame, w, h, rgb)) return false;
    std::ostringstream s;
    if (w != ours.width || h != ours.height) {
        s << "size " << ours.width << "x" << ours.height << ", netpbm " << w << "x" << h;
    } else {
        size_t bad = 0;
        for (size_t p = 0; p < ours.indices.size(); ++p) {
            TColor c = ours.colors[ours.indices[p]];
            if (GetRValue(c) != rgb[3 * p] || GetGValue(c) != rgb[3 * p + 1] || GetBValue(c) != rgb[3 * p + 2]) ++bad;
        }
        if (bad) s << bad << " pixels differ from netpbm's";
    }
    difference = s.str();
    return true;
}

// Every frame against giflib's frames, or netpbm's where giflib refuses the file.
test::TReference FramesReference() {
    test::TReference r;
    r.Name = "giflib (netpbm where giflib refuses)";
    r.Tools = "GN";
    r.Compare = [](test::TDecodeJob& file, TLxBitmap&, const test::TTolerance&) {
        test::TReferenceResult result;
        const std::vector<GifFrame> ours = test::OurFrames(file.Path());
        std::vector<GifFrame> ref;
        std::ostringstream s;
        if (test::GiflibFrames(file.Path(), ref)) {
            if (ours.size() != ref.size()) s << ours.size() << " frames, giflib " << ref.size() << "; ";
            for (size_t i = 0; i < std::min(ours.size(), ref.size()); ++i) {
                const std::string d = FrameDifference(ours[i], ref[i], true);
                if (!d.empty()) s << "frame " << i << ": " << d << "; ";
            }
        } else {
            bool any = false;
            for (size_t i = 0; i < ours.size(); ++i) {
                std::string d;
                if (!NetpbmDifference(file.Path(), static_cast<int>(i), ours[i], d)) continue;
                any = true;
                if (!d.empty()) s << "frame " << i << ": " << d << "; ";
            }
            if (!any) result.Verdict = test::TVerdict::Unreadable;
        }
        result.Difference = s.str();
        return result;
    };
    return r;
}

// The whole-file image against the first frame of giflib or netpbm, and
// against our own first frame of the frame-by-frame read.
test::TReference FirstImageReference() {
    test::TReference r = FramesReference();
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& image, const test::TTolerance&) {
        test::TReferenceResult result;
        const GifFrame ours = test::FrameFromBitmap(image, 0, 0);
        std::vector<GifFrame> frames;
        try {
            frames = test::OurFrames(file.Path());
        } catch (const EGraphicsException&) {
            // later blocks damaged: the first frame is checked against the reference alone
        }
        if (!frames.empty() && frames[0].indices != ours.indices) result.Difference = "not the first frame of the frame-by-frame read; ";
        std::vector<GifFrame> ref;
        std::string d;
        if (test::GiflibFrames(file.Path(), ref) && !ref.empty()) d = FrameDifference(ours, ref[0], false);
        else if (!NetpbmDifference(file.Path(), 0, ours, d)) result.Verdict = test::TVerdict::Unreadable;
        result.Difference += d;
        return result;
    };
    return r;
}

test::TDecoderCase GifCase(std::string suite, test::TFileSet files, bool frameByFrame) {
    test::TDecoderCase c(std::move(suite), std::move(files));
    if (frameByFrame) {
        // Every frame into one bitmap, which keeps the first; the decoder holds the
        // file until it is reset, as its caller does at the end.
        c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
            auto& first = job.Keep(std::make_unique<TLxBitmap>());
            auto& frame = job.Keep(std::make_unique<TLxBitmap>());
            auto& decoder = job.Keep(std::make_unique<TGifDecoder>());
            job.Watch(decoder);
            decoder.SetMultiImage(true);
            try {
                decoder.ReadImageFile(job.Path(), &first);
                while (decoder.ImageAvailable) {
                    if (job.Progress()) job.Progress()->BeginImage();
                    decoder.ReadNextImage(&frame);
                }
            } catch (...) {
                decoder.Reset();
                throw;
            }
            decoder.Reset();
            return first;
        };
        c.Reference = FramesReference();
        // A file whose later blocks are damaged may fail frame by frame where giflib refuses it too.
        c.MayRefuse = [](test::TDecodeJob& job) {
            std::vector<GifFrame> frames;
            return !test::GiflibFrames(job.Path(), frames);
        };
    } else {
        c.DecodeFile = [](test::TDecodeJob& job) -> TLxBitmap& {
            auto& image = job.Keep(std::make_unique<TLxBitmap>());
            auto& decoder = job.Keep(std::make_unique<TGifDecoder>());
            job.Watch(decoder);
            decoder.ReadImageFile(job.Path(), &image);
            return image;
        };
        c.Reference = FirstImageReference();
    }
    c.IsError = test::IsA<EGraphicsException>;
    c.IsCancel = test::Raises<EGraphicsAbort>("");
    return c;
}

}  // namespace
}  // namespace lx

LX_DECODER_CASES(Gif) {
    using lx::GifCase;
    lx::test::TDecoderCase tools = GifCase("GifTools", lx::test::DataFiles("gif", ".gif"), true);
    tools.MinFiles = 15;
    // Frame by frame a cut never decodes: the trailer is missing.
    tools.Cuts.EveryCutFails = {"*"};
    lx::test::TDecoderCase toolsFirst = GifCase("GifToolsFirstImage", lx::test::DataFiles("gif", ".gif"), false);
    toolsFirst.MinFiles = 15;
    toolsFirst.Cuts.EveryLengthUpTo = 2048;
    lx::test::TDecoderCase corpus = GifCase("GifCorpus", lx::test::CorpusFiles("gif"), true);
    corpus.MinFiles = 80;
    lx::test::TDecoderCase corpusFirst = GifCase("GifCorpusFirstImage", lx::test::CorpusFiles("gif"), false);
    corpusFirst.MinFiles = 80;
    return {tools, toolsFirst, corpus, corpusFirst};
}
