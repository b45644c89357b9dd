// Loads and saves bitmaps by file name, choosing the image class by the extension.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/canvas.h"

namespace lx {

// One row of the load or save list: a lower-case extension and the image class to create.
// The picture reads and writes through the object's LoadFromFile and SaveToFile, which
// every image class overrides where its format needs more than the bitmap's own.
struct TPictureRow {
    const char* Extension;
    std::function<std::unique_ptr<TLxBitmap>()> Create;
};

const std::vector<TPictureRow>& PictureLoadRows();
const std::vector<TPictureRow>& PictureSaveRows();

class TLxPicture {
public:
    TLxPicture() = default;
    TLxPicture(const TLxPicture&) = delete;
    TLxPicture& operator=(const TLxPicture&) = delete;

    // Frees the previous bitmap, then creates an image object for the extension and
    // lets it read the file; a failed read leaves the new object in Bitmap.
    void LoadFromFile(const std::string& fileName);
    // Creates an image object for the extension, assigns Bitmap to it and lets it write
    // the file; every class saves through SaveFileReplacing: a failed save leaves an
    // existing file as it was and no temporary file behind; links are followed,
    // special files written into.
    void SaveToFile(const std::string& fileName);
    static bool SupportsFile(const std::string& fileName);

    std::unique_ptr<TLxBitmap> Bitmap;
    std::unique_ptr<TLxBitmap> SaveImage;
};

// The lower-cased extension, dot included ("" when there is none).
std::string PictureExtension(const std::string& fileName);

}  // namespace lx
