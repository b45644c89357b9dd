// The common root of the image decoders and the JPEG encoder: progress callback,
// the decoder and encoder bases and the exceptions the codecs build on.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/trace.h"
#include "core/lxbitmap.h"

namespace lx {

class TBitmapImageCoder;

// Progress callback: coder, registered data, pass (from 1), pass count,
// description, percentage of the pass, cancel flag (set it to stop the coder).
using PROGRESSFUNCTION = void (*)(TBitmapImageCoder* coder, void* data, int32_t currentPass, int32_t passCount,
                                  const std::string& description, uint32_t percent, bool& cancel);

class EGraphicsException : public Exception {
public:
    using Exception::Exception;
};

// Raised when a progress callback cancels: a silent abort.
class EGraphicsAbort : public EAbort {
public:
    EGraphicsAbort() : EAbort(std::string()) {}
};

class TBitmapImageCoder {
public:
    TBitmapImageCoder() = default;
    virtual ~TBitmapImageCoder() {
        ProgressFunction = nullptr;
        ProgressData = nullptr;
    }
    TBitmapImageCoder(const TBitmapImageCoder&) = delete;
    TBitmapImageCoder& operator=(const TBitmapImageCoder&) = delete;

    void SetProgressFunction(PROGRESSFUNCTION func, void* data) {
        ProgressFunction = func;
        ProgressData = data;
    }

    PROGRESSFUNCTION ProgressFunction = nullptr;
    void* ProgressData = nullptr;
    // When set, the coder prints the structures it reads (headers, markers, chunks, tables).
    bool Verbose = false;

protected:
    // One line of the verbose dump; nothing unless Verbose is set. Callers whose arguments
    // cost something to compute test Verbose first.
    void Trace(const char* fmt, ...) const __attribute__((format(printf, 2, 3))) {
        if (!Verbose) return;
        va_list args;
        va_start(args, fmt);
        const std::string line = FormatV(fmt, args);
        va_end(args);
        TraceLine(line);
    }
    // The progress step: nothing without a callback; otherwise call it (with the
    // percentage clamped to 100 when clampPercent) and raise EGraphicsAbort when it
    // cancels. Callers compute the percentage only when HasProgress() is true.
    bool HasProgress() const { return ProgressFunction != nullptr; }
    void CallProgress(int32_t currentPass, int32_t passCount, const std::string& description, uint32_t percent, bool clampPercent,
                      bool honourCancel = true) {
        if (!ProgressFunction) return;
        bool cancel = false;
        if (clampPercent && percent > 100) percent = 100;
        ProgressFunction(this, ProgressData, currentPass, passCount, description, percent, cancel);
        if (cancel && honourCancel) throw EGraphicsAbort();
    }
};

// The progress step of the JPEG coders: a report made while the callback runs
// is dropped, the pass number survives the callback, and a cancel raises
// EGraphicsAbort.
inline void CallGuardedProgress(TBitmapImageCoder* coder, bool& inProgressCall, uint32_t& currentPass, uint32_t passCount,
                                const std::string& description, uint32_t percent) {
    if (!coder->ProgressFunction || inProgressCall) return;
    inProgressCall = true;
    uint32_t pass = currentPass;
    bool cancel = false;
    try {
        coder->ProgressFunction(coder, coder->ProgressData, static_cast<int32_t>(currentPass), static_cast<int32_t>(passCount),
                                description, percent > 100 ? 100 : percent, cancel);
    } catch (...) {
        inProgressCall = false;
        currentPass = pass;
        throw;
    }
    inProgressCall = false;
    currentPass = pass;
    if (cancel) throw EGraphicsAbort();
}

class TBitmapImageDecoder : public TBitmapImageCoder {
public:
    // Reads the named file into the bitmap; decoders without a file reader raise.
    virtual void ReadImageFile(const std::string& fileName, TLxBitmap* image);
    virtual void UpdateImage() {}
};

class TBitmapImageEncoder : public TBitmapImageCoder {
public:
    virtual void WriteImageFile(const std::string& fileName, TLxBitmap* image);
};

}  // namespace lx
