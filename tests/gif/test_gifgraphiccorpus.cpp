// The extended GIF reader in the decoder harness: the files made by ImageMagick and
// Pillow for it (code sizes 2 to 8, interlace, local tables, extensions), the GIF codec's
// tool-made fixtures and the public suites. What decodes is compared exactly with
// giflib's first image: its size, every index and the colours of its table.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <sstream>

#include "formats/gifgraphic.h"
#include "tests/common/decoderharness.h"
#include "tests/formats/readertestutil.h"
#include "tests/gif/giftestutil.h"

namespace lx {
namespace {

using test::GifFrame;

// giflib's first image, read block by block (later blocks are not looked at), its rows
// put in display order; false when giflib refuses it or the file has no image.
bool GiflibFirstImage(const std::string& path, GifFrame& frame) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    bool ok = false;
    // Extensions before the first image are skipped block by block. The loop ends at the first
    // image, at any other record type such as the trailer, or on an error. ok only becomes true
    // once an image descriptor has been read.
    for (bool more = true; more;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        switch (type) {
            case IMAGE_DESC_RECORD_TYPE: {
                more = false;
                if (DGifGetImageDesc(gif) == GIF_ERROR) break;
                const GifImageDesc& d = gif->Image;
                frame.width = d.Width;
                frame.height = d.Height;
                frame.indices.assign(static_cast<size_t>(d.Width) * d.Height, 0);
                // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, 4,
                // 2, 6, 1, 3, 5, 7, 9, and each line is written at its display row.
                static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
                std::vector<int> order;
                if (d.Interlace) {
                    for (int pass = 0; pass < 4; ++pass)
                        for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) order.push_back(y);
                } else {
                    for (int y = 0; y < d.Height; ++y) order.push_back(y);
                }
                ok = true;
                for (int y : order)
                    if (d.Width > 0 && DGifGetLine(gif, &frame.indices[static_cast<size_t>(y) * d.Width], d.Width) == GIF_ERROR) {
                        ok = false;
                        break;
                    }
                // A local table takes precedence over the global one. With neither, colors stays
                // empty, and the palette-size comparison then reports the difference from our
                // table.
                const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                frame.colors.clear();
                if (map)
                    for (int c = 0; c < map->ColorCount; ++c)
                        frame.colors.push_back(MakeColor(map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue));
                break;
            }
            case EXTENSION_RECORD_TYPE: {
                int code;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                    more = false;
                    break;
                }
                // DGifGetExtensionNext sets block to null after the last sub-block, which ends the
                // skip.
                while (block)
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                        more = false;
                        break;
                    }
                break;
            }
            default: more = false; break;
        }
    }
    DGifCloseFile(gif, &error);
    return ok;
}

test::TReference GiflibReference() {
    test::TReference r;
    r.Name = "giflib's first image";
    r.Tools = "G";
    // The checks run in this order and only the first difference found is written, so indices are
    // compared only once format and size agree.
    r.Compare = [](test::TDecodeJob& file, TLxBitmap& image, const test::TTolerance&) {
        test::TReferenceResult result;
        GifFrame ref;
        if (!GiflibFirstImage(file.Path(), ref)) {
            // A file giflib can't open or read gets an Unreadable verdict rather than a
            // difference.
            result.Verdict = test::TVerdict::Unreadable;
            return result;
        }
        const GifFrame ours = test::FrameFromBitmap(image, 0, 0);
        std::ostringstream s;
        if (image.GetPixelFormat() != pf8bit)
            s << "pixel format " << image.GetPixelFormat();
        else if (ours.width != ref.width || ours.height != ref.height)
            s << "size " << ours.width << "x" << ours.height << ", giflib " << ref.width << "x" << ref.height;
        else if (ours.indices != ref.indices)
            s << "indices differ";
        else if (ours.colors.size() != ref.colors.size())
            s << ours.colors.size() << " palette entries, giflib " << ref.colors.size();
        else
            for (size_t c = 0; c < ref.colors.size(); ++c)
                if (ours.colors[c] != ref.colors[c]) {
                    s << "palette entry " << c;
                    break;
                }
        result.Difference = s.str();
        return result;
    };
    return r;
}

test::TDecoderCase Row(std::string suite, test::TFileSet files) {
    test::TDecoderCase c = test::ReaderCase<TGIFGraphic>(std::move(suite), std::move(files));
    // Any of these three exception types counts as the reader refusing a file.
    c.IsError = test::IsA<EInvalidGraphic, EReadError, EConvertError>;
    c.Reference = GiflibReference();
    return c;
}

}  // namespace
}  // namespace lx

// Three suites share the same reader and giflib reference: the files made for this reader, the GIF
// codec's fixtures and the public corpus, each with its own MinFiles.
LX_DECODER_CASES(GifGraphic) {
    using lx::Row;
    lx::test::TDecoderCase made = Row("GifGraphicFiles", lx::test::DataFiles("gifgraphic", ".gif"));
    made.MinFiles = 24;
    // Only the files made for this reader get Cuts.EveryLengthUpTo; the codec fixtures and the
    // corpus run without it.
    made.Cuts.EveryLengthUpTo = 2048;
    lx::test::TDecoderCase codec = Row("GifGraphicCodecFiles", lx::test::DataFiles("gif", ".gif"));
    codec.MinFiles = 15;
    lx::test::TDecoderCase corpus = Row("GifGraphicCorpus", lx::test::CorpusFiles("gif"));
    corpus.MinFiles = 80;
    return {made, codec, corpus};
}
