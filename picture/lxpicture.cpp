#include "picture/lxpicture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/filenames.h"
#include "base/format.h"
#include "picture/bmpimage.h"
#include "picture/gifimage.h"
#include "picture/jpegimage.h"
#include "picture/pngimage.h"

namespace lx {

namespace {
const char* const kUnsupported = "Dateiformat nicht unterstuetzt";

std::unique_ptr<TLxBitmap> CreateLxbImage() { return std::make_unique<TCanvasLxBitmap>(); }
std::unique_ptr<TLxBitmap> CreateBmpImage() { return std::make_unique<TBMPImage>(); }
std::unique_ptr<TLxBitmap> CreateGifImage() { return std::make_unique<TGIFImage>(); }
std::unique_ptr<TLxBitmap> CreateJpegImage() { return std::make_unique<TJPEGImage>(); }
std::unique_ptr<TLxBitmap> CreatePngImage() { return std::make_unique<TPNGImage>(); }

const TPictureRow* FindRow(const std::vector<TPictureRow>& rows, const std::string& ext) {
    for (const TPictureRow& row : rows)
        if (ext == row.Extension) return &row;
    return nullptr;
}

// A new, empty file beside the target with the target's permissions (or the
// default ones for a new file).
std::string CreateTempBeside(const std::string& target) {
    std::string tmpl = target + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    int fd = ::mkstemp(buf.data());
    if (fd < 0) throw EFCreateError(Format("Cannot create file \"%s\"", target.c_str()));
    struct stat st;
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    ::close(fd);
    return buf.data();
}
// The file a save replaces: the target of a symbolic link rather than the link,
// so that saving through a link keeps the link.
std::string ReplaceTarget(const std::string& fileName) {
    struct stat st;
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fileName;
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    if (!resolved) return fileName;
    std::string r(resolved);
    std::free(resolved);
    return r;
}
}  // namespace

const std::vector<TPictureRow>& PictureLoadRows() {
    static const std::vector<TPictureRow> rows = {
        {".bmp", CreateBmpImage},
        {".lxb", CreateLxbImage},
        {".jpg", CreateJpegImage},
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
    SaveImage->Assign(Bitmap.get());
    // Every class writes under a temporary name, also when it is about to refuse the
    // image: not every class tests for an empty bitmap before it creates its file.
    std::string target = ReplaceTarget(fileName);
    std::string temp = CreateTempBeside(target);
    try {
        SaveImage->SaveToFile(temp);
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        throw EWriteError(Format("Cannot replace file \"%s\"", fileName.c_str()));
    }
}

bool TLxPicture::SupportsFile(const std::string& fileName) {
    std::string ext = PictureExtension(fileName);
    return ext == ".gif" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}

}  // namespace lx
