/*
 * Maps file extensions to image classes and loads or saves a TLxPicture through them. Two static
 * tables pair lower-case extensions with a factory: the load table has nine rows, the save table
 * five. LoadFromFile and SaveToFile lower-case the name's extension, look it up in the matching
 * table, create a new image object and hand it the file. An unknown extension raises Exception
 * with kUnsupported. SupportsFile answers from its own list, not from the tables.
 */
#include "picture/lxpicture.h"

#include <vector>

#include "base/filenames.h"
#include "formats/pcdgraphic.h"
#include "formats/psdgraphic.h"
#include "formats/pspgraphic.h"
#include "formats/tiffgraphic.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
#include "picture/jpegimage.h"
#include "picture/pngimage.h"

namespace lx {

namespace {
const char* const kUnsupported = "Dateiformat nicht unterstuetzt";

// Each factory returns a new object, so every load or save works on a fresh image with nothing
// kept from an earlier file.
std::unique_ptr<TLxBitmap> CreateLxbImage() { return std::make_unique<TCanvasLxBitmap>(); }
std::unique_ptr<TLxBitmap> CreateBmpImage() { return std::make_unique<TBMPImage>(); }
std::unique_ptr<TLxBitmap> CreateGifImage() { return std::make_unique<TGIFImage>(); }
std::unique_ptr<TLxBitmap> CreateJpegImage() { return std::make_unique<TJPEGImage>(); }
std::unique_ptr<TLxBitmap> CreatePngImage() { return std::make_unique<TPNGImage>(); }
// The extended readers load only; their own signature tests decide, not CanLoad first.
std::unique_ptr<TLxBitmap> CreatePsdImage() { return std::make_unique<TPSDGraphic>(); }
std::unique_ptr<TLxBitmap> CreateTiffImage() { return std::make_unique<TTIFFGraphic>(); }
std::unique_ptr<TLxBitmap> CreatePspImage() { return std::make_unique<TPSPGraphic>(); }
std::unique_ptr<TLxBitmap> CreatePcdImage() { return std::make_unique<TPCDGraphic>(); }

// Exact string match, and the first hit wins, so the extension must already be lower-cased, as
// PictureExtension gives it.
const TPictureRow* FindRow(const std::vector<TPictureRow>& rows, const std::string& ext) {
    for (const TPictureRow& row : rows)
        if (ext == row.Extension) return &row;
    return nullptr;
}

}  // namespace

const std::vector<TPictureRow>& PictureLoadRows() {
    static const std::vector<TPictureRow> rows = {
        {".bmp", CreateBmpImage},
        {".lxb", CreateLxbImage},
        {".jpg", CreateJpegImage},
        {".psd", CreatePsdImage},
        {".tif", CreateTiffImage},
        {".psp", CreatePspImage},
        {".pcd", CreatePcdImage},
        {".png", CreatePngImage},
        {".gif", CreateGifImage},
    };
    return rows;
}

const std::vector<TPictureRow>& PictureSaveRows() {
    static const std::vector<TPictureRow> rows = {
        {".bmp", CreateBmpImage},
        {".lxb", CreateLxbImage},
        {".jpg", CreateJpegImage},
        {".png", CreatePngImage},
        {".gif", CreateGifImage},
    };
    return rows;
}

std::string PictureExtension(const std::string& fileName) { return LowerCase(ExtractFileExt(fileName)); }

void TLxPicture::LoadFromFile(const std::string& fileName) {
    std::string ext = PictureExtension(fileName);
    // The old bitmap is freed before the lookup, so an unknown extension leaves Bitmap null.
    Bitmap.reset();
    const TPictureRow* row = FindRow(PictureLoadRows(), ext);
    if (!row) throw Exception(kUnsupported);
    Bitmap = row->Create();
    Bitmap->LoadFromFile(fileName);
}

void TLxPicture::SaveToFile(const std::string& fileName) {
    std::string ext = PictureExtension(fileName);
    SaveImage.reset();
    const TPictureRow* row = FindRow(PictureSaveRows(), ext);
    if (!row) throw Exception(kUnsupported);
    SaveImage = row->Create();
    // Bitmap is handed to the new object by Assign, so the save's pixel-format changes (JPEG to 24
    // bits, GIF to 8) are made on SaveImage.
    SaveImage->Assign(Bitmap.get());
    // Every class saves through SaveFileReplacing: a class that refuses the image
    // only once it writes leaves the old file as it was.
    SaveImage->SaveToFile(fileName);
}

bool TLxPicture::SupportsFile(const std::string& fileName) {
    std::string ext = PictureExtension(fileName);
    return ext == ".gif" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

}  // namespace lx
