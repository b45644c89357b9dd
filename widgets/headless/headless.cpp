/*
 * Stands in for a display: the widget layer's calls are recorded in public fields instead of
 * drawn, and file dialogs take answers that tests queue beforehand. Tests read Cursors, Updates,
 * Dialogs, Exceptions and BitmapCreations, and Reset clears them between tests.
 */
#include "widgets/headless/headless.h"

#include <new>

namespace lx::widgets {

TWidgetSet& WidgetSet() { return headless::Instance(); }

namespace headless {

THeadlessWidgetSet& Instance() {
    static THeadlessWidgetSet ws;
    return ws;
}

void THeadlessWidgetSet::ShowForm(TForm& form) { form.SetVisible(true); }

void THeadlessWidgetSet::ControlChanged(TControl& control) {
    // A form's cursor is recorded only when it differs from the last one recorded, so repeated
    // changes to the same cursor add one entry.
    if (auto* form = dynamic_cast<TForm*>(&control))
        if (Cursors.empty() || Cursors.back() != form->Cursor()) Cursors.push_back(form->Cursor());
}

void THeadlessWidgetSet::UpdateControl(TControl& control) {
    if (auto* form = dynamic_cast<TForm*>(&control)) Updates.push_back(form->Cursor());
}

// Each round waits up to 10 ms for queued calls, so Terminated is checked at least that often.
void THeadlessWidgetSet::RunLoop() {
    while (!Application().Terminated()) Application().CheckSynchronize(10);
}

bool THeadlessWidgetSet::ExecuteDialog(TFileDialog& dialog) {
    Dialogs.push_back({dialog.Title, dialog.Filter, dialog.FileName, dialog.FilterIndex, dialog.IsSaveDialog()});
    // With no answer queued, the dialog counts as cancelled.
    if (FAnswers.empty()) return false;
    TAnswer a = FAnswers.front();
    FAnswers.pop_front();
    // A Proposed answer keeps the name the dialog was given.
    if (a.Ok && !a.Proposed) dialog.FileName = a.FileName;
    return a.Ok;
}

bool THeadlessWidgetSet::CreateBitmaps(const TLazIntfImage& image, const uint8_t* mask, size_t maskSize,
                                       const TRawImageDescription& description, TBitmapHandle& bitmap,
                                       TMaskHandle& maskHandle) {
    ++BitmapCreations;
    // Failure is checked first, so with both flags set the call returns false rather than
    // throwing.
    if (FailBitmapCreation) return false;
    if (BitmapsOutOfMemory) throw std::bad_alloc();
    return TWidgetSet::CreateBitmaps(image, mask, maskSize, description, bitmap, maskHandle);
}

void THeadlessWidgetSet::Reset() {
    FAnswers.clear();
    Dialogs.clear();
    Exceptions.clear();
    Screen = TRawImageDescription();
    BitmapCreations = 0;
    Cursors.clear();
    Updates.clear();
    FailBitmapCreation = false;
    BitmapsOutOfMemory = false;
    Memory = 0;
}

}  // namespace headless
}  // namespace lx::widgets
