// The headless back end: the widget layer without a display, for tests. Tests act
// as the user through the controls (Click, MouseUp) and through this object.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "widgets/widgets.h"

namespace lx::widgets::headless {

struct TDialogRecord {
    std::string Title, Filter, FileName;  // as the dialog was shown
    int FilterIndex = 0;
    bool Save = false;
};

class THeadlessWidgetSet : public TWidgetSet {
public:
    void ShowForm(TForm& form) override;
    void DestroyForm(TForm& form) override {}
    void ControlChanged(TControl& control) override;
    void InvalidateCanvas(TForm& form, const TRect& r) override {}
    void UpdateControl(TControl& control) override;
    void RunLoop() override;
    void QuitLoop() override {}
    void WakeMainThread() override {}
    bool ExecuteDialog(TFileDialog& dialog) override;
    TRawImageDescription ScreenDescription() override { return Screen; }
    uint64_t AvailableMemory() override { return Memory ? Memory : TWidgetSet::AvailableMemory(); }
    bool CreateBitmaps(const TLazIntfImage& image, const uint8_t* mask, size_t maskSize,
                       const TRawImageDescription& description, TBitmapHandle& bitmap, TMaskHandle& maskHandle) override;
    void ReportException(const std::string& message) override { Exceptions.push_back(message); }

    // The next dialog is confirmed with this file name, or cancelled.
    void AnswerDialog(const std::string& fileName) { FAnswers.push_back({true, fileName}); }
    void CancelDialog() { FAnswers.push_back({false, ""}); }
    // The next dialog is confirmed with the name it proposes (the user pressed Return).
    void ConfirmDialog() { FAnswers.push_back({true, "", true}); }
    // Back to the start: no answers, no records, a 32-bit screen without a limit of
    // its own on the sides of a picture, bitmaps created, the machine's memory.
    void Reset();

    TRawImageDescription Screen;
    std::vector<TDialogRecord> Dialogs;  // every dialog shown
    std::vector<std::string> Exceptions;  // messages of exceptions reported from handlers
    int BitmapCreations = 0;             // calls of CreateBitmaps
    std::vector<TCursor> Cursors;        // a form's cursor at each change the form reported
    std::vector<TCursor> Updates;        // a form's cursor at each time its window was painted at once (Update)
    bool FailBitmapCreation = false;     // the platform refuses to create bitmaps
    bool BitmapsOutOfMemory = false;     // making the bitmaps runs out of memory (std::bad_alloc)
    uint64_t Memory = 0;                 // the memory the program can still take; 0: the machine's

private:
    struct TAnswer {
        bool Ok;
        std::string FileName;
        bool Proposed = false;  // confirmed with the name the dialog was given
    };
    std::deque<TAnswer> FAnswers;
};

THeadlessWidgetSet& Instance();

}  // namespace lx::widgets::headless
