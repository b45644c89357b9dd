#include "app/mainform.h"

#include "app/lazbridge.h"
#include "base/exceptions.h"
#include "base/filenames.h"
#include "base/format.h"

#include <exception>

namespace lx {

std::unique_ptr<TLxPicture> Picture;

const char* const kOpenFilter =
    "Unterstuetze Formate|*.jpg;*bmp;*.jpeg;*.gif;*.png;*.psd;*.psp;*.pcd;*.tif;*.tiff;*.lxb|JPEG|*jpeg;*.jpg|"
    "BMP|*.bmp|GIF|*.gif|PNG|*.png|PSD|*.psd|PSP|*.psp|PCD|*.pcd|TIFF|*.tif;*tiff|LXB|*.lxb|Alle Dateien|*";
const char* const kSaveFilter =
    "Unterstuetze Formate|*.jpg;*bmp;*.jpeg;*.gif;*.png|JPEG|*jpeg;*.jpg|BMP|*.bmp|GIF|*.gif|PNG|*.png|"
    "LXB|*.lxb|Alle Dateien|*";

TForm1::TForm1() {
    Name = "Form1";
    SetBounds(298, 268, 899, 678);
    SetCaption("LxBitmap Test");
    Menu = &MainMenu1;
    ActiveControl = &Button1;
    HorzScrollBar.Page = 898;
    VertScrollBar.Page = 653;

    Image1.Name = "Image1";
    Image1.SetBounds(0, 29, 899, 625);
    Image1.Align = widgets::TAlign::alClient;
    Image1.OnMouseUp = [this](widgets::TMouseButton b, int x, int y) { Image1MouseUp(b, x, y); };

    ToolBar1.Name = "ToolBar1";
    ToolBar1.SetBounds(0, 0, 899, 29);
    ToolBar1.Caption = "ToolBar1";
    ToolBar1.Images = &ImageList1;
    ToolBar1.SetTabOrder(0);

    ToolButton2.Name = "ToolButton2";
    ToolButton2.SetBounds(1, 2, 23, 22);
    ToolButton2.Caption = "ToolButton2";
    ToolButton2.ImageIndex = 0;
    ToolButton2.Hint = "Transparenz auswaehlen";
    ToolButton2.ShowHint = true;
    ToolButton2.ParentShowHint = false;
    ToolButton2.Style = widgets::TToolButtonStyle::tbsCheck;
    ToolButton2.OnClick = [this] { ToolButton2Click(); };

    Button1.Name = "Button1";
    Button1.SetBounds(28, 2, 132, 22);
    Button1.BorderSpacingInner = 4;
    Button1.Caption = "Animation Stop";
    Button1.SetTabOrder(0);
    Button1.OnClick = [this] { Button1Click(); };

    Open = &ActionList1.Add("Open");
    Open->Category = "file";
    Open->Caption = "Oeffnen";
    Open->DisableIfNoHandler = true;
    Open->OnExecute = [this] { OpenExecute(); };
    SaveAs = &ActionList1.Add("SaveAs");
    SaveAs->Category = "file";
    SaveAs->Caption = "Speichern unter...";
    SaveAs->DisableIfNoHandler = true;
    SaveAs->OnExecute = [this] { SaveAsExecute(); };

    MenuItem1 = &MainMenu1.Add("MenuItem1", "Datei");
    MenuItem2 = &MenuItem1->Add("MenuItem2", "Oeffnen...");
    MenuItem2->Action = Open;
    MenuItem2->OnClick = [this] { OpenExecute(); };
    MenuItem4 = &MenuItem1->Add("MenuItem4", "Animated GIF abspielen...");
    MenuItem4->OnClick = [this] { MenuItem4Click(); };
    MenuItem3 = &MenuItem1->Add("MenuItem3");
    MenuItem3->Action = SaveAs;
    MenuItem3->OnClick = [this] { SaveAsExecute(); };

    OpenDialog1.Title = "Vorhandene Datei öffnen";
    OpenDialog1.FilterIndex = 0;
    SaveDialog1.Title = "Datei sichern als";
    SaveDialog1.FilterIndex = 0;

    widgets::TBitmapHandle icon;
    widgets::TMaskHandle iconMask;
    MakePickIcon(icon, iconMask);
    ImageList1.Add(icon, iconMask);

    SetClientSize(899, 654);
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
    DestroyHandle();
}

void TForm1::FormCreate() { Picture = std::make_unique<TLxPicture>(); }

void TForm1::FormDestroy() {
    // The animation paints on this window: it ends before the window goes.
    StopAnimation();
    Picture.reset();
}

namespace {

// The busy cursor while a long operation runs on the GUI thread; the cursor that
// was there before (the cross of an armed pick) comes back after it, once what the
// operation changed (a new picture) is painted: the window takes input as soon as
// its cursor says so, and a click then is not held up behind a paint.
class TBusyCursor {
public:
    explicit TBusyCursor(widgets::TForm& form) : FForm(form), FSaved(form.Cursor()) {
        form.SetCursor(widgets::TCursor::crHourGlass);
    }
    ~TBusyCursor() {
        FForm.Update();
        FForm.SetCursor(FSaved);
    }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
    widgets::TForm& FForm;
    widgets::TCursor FSaved;
};

const char* const kNoPixelsLoaded = "No picture loaded from \"%s\": %d x %d pixels";

// A reader may end its load without an error and without a pixel (a tiled TIFF, a
// file named as a Photo CD that is none): there is nothing to show, and the open
// ends as a failed load does, with the previous picture kept.
void RefuseNoPixels(const TLxBitmap* bitmap, const std::string& fileName) {
    const int32_t width = bitmap ? bitmap->GetWidth() : 0, height = bitmap ? bitmap->GetHeight() : 0;
    if (width <= 0 || height <= 0) throw Exception(Format(kNoPixelsLoaded, fileName.c_str(), width, height));
}

// Shows what went wrong in the widget layer's message box (a silent abort shows nothing).
void Report(std::exception_ptr error) {
    if (error) widgets::Application().HandleException(error);
}

}  // namespace

void TForm1::OpenExecute() {
    OpenDialog1.Filter = kOpenFilter;
    if (!OpenDialog1.Execute()) return;
    std::exception_ptr error;
    {
        TBusyCursor busy(*this);
        // The picture on the screen stays the window's picture until another one has
        // loaded: after a failed open the screen, the title, the pick and a save all
        // keep to the previous one.
        std::unique_ptr<TLxBitmap> previous = std::move(Picture->Bitmap);
        try {
            // Weighed as soon as its reader knows its size, before a pixel is decoded.
            const TImageAdmissionScope weighed(AdmitShowablePictures());
            Picture->LoadFromFile(OpenDialog1.FileName);
            RefuseNoPixels(Picture->Bitmap.get(), OpenDialog1.FileName);
        } catch (...) {
            Picture->Bitmap = std::move(previous);
            error = std::current_exception();
        }
        if (!error) {
            // A picture that cannot be shown (too large for the screen or for the
            // memory left) ends like a failed load: the previous picture stays on
            // the screen, in the title and for the pick and a save. So the previous
            // picture and its display copy go only once the new copy is made; the
            // copy is weighed against the memory left with them still there.
            try {
                CopyBitmapToLcl(Picture->Bitmap.get(), Image1.Picture, true);
                SetCaption("LxBitmap Test: " + ExtractFileName(OpenDialog1.FileName) + " " +
                           std::to_string(Picture->Bitmap->GetBitsPerPixel()));
                FPictureFileName = OpenDialog1.FileName;
                previous.reset();
            } catch (...) {
                error = std::current_exception();
                Picture->Bitmap = std::move(previous);
            }
        }
    }
    Report(error);
}

void TForm1::SaveAsExecute() {
    SaveDialog1.Filter = kSaveFilter;
    // The name proposed is that of the picture on the screen, the one a save
    // writes: never the name of a file that failed to open (the open dialog's),
    // which the default keys (Return, then Return on the question to replace it)
    // would overwrite, nor one that a save could not write.
    SaveDialog1.FileName = FPictureFileName;
    if (!SaveDialog1.Execute()) return;
    std::exception_ptr error;
    {
        TBusyCursor busy(*this);
        try {
            Picture->SaveToFile(SaveDialog1.FileName);
            FPictureFileName = SaveDialog1.FileName;
        } catch (...) {
            error = std::current_exception();
        }
    }
    Report(error);
}

void TForm1::ToolButton2Click() {
    SetCursor(widgets::TCursor::crCross);
    if (FPickMode) {
        if (Picture->Bitmap) {
            Picture->Bitmap->SetTransparent(false);
            CopyBitmapToLcl(Picture->Bitmap.get(), Image1.Picture, true);
        }
    } else {
        FPickMode = true;
    }
}

void TForm1::Image1MouseUp(widgets::TMouseButton, int x, int y) {
    if (FPickMode) {
        ToolButton2.SetDown(false);
        TLxBitmap* b = Picture->Bitmap.get();
        // A release left of or above the image (the grab reports negative
        // coordinates) picks nothing, as one right of or below it.
        if (b && x >= 0 && y >= 0 && x < b->GetWidth() && y < b->GetHeight()) {
            b->SetTransparent(false);
            b->SetAlpha(255);
            b->SetTransparentColor(b->GetPixel(x, y));
            b->SetAlpha(0);
            CopyBitmapToLcl(b, Image1.Picture, true);
        }
    }
    SetCursor(widgets::TCursor::crDefault);
    FPickMode = false;
}

void TForm1::MenuItem4Click() {
    OpenDialog1.Filter = "GIF|*.gif";
    if (!OpenDialog1.Execute()) return;
    // One animation at a time: a running one is stopped first.
    StopAnimation();
    GifThread = std::make_unique<TGifThread>();
    GifThread->OnPaint = [this](TGifThread* sender) { PaintGifFrame(sender); };
    GifThread->FileName = OpenDialog1.FileName;
    GifThread->Canvas = &Canvas();
    GifThread->OnError = [this](TGifThread* sender, std::exception_ptr error) { AnimationFailed(sender, error); };
    // The canvas still holds what the last animation left there: the image area
    // starts empty, as the image control shows it.
    Canvas().Brush.Color = widgets::clFormBackground;
    Canvas().FillRect(widgets::TRect{0, Image1.Top, ClientWidth(), ClientHeight()});
    Canvas().Brush.Color = 0xFFFF;
    Image1.Hide();
    GifThread->Start();
}

void TForm1::AnimationFailed(TGifThread* sender, std::exception_ptr error) {
    // A report of an animation that has since been replaced is not this one's.
    if (GifThread.get() != sender) return;
    // Back to the picture, then the message, as an open shows it.
    Button1Click();
    Report(error);
}

void TForm1::Button1Click() {
    StopAnimation();
    Image1.Show();
}

void TForm1::StopAnimation() {
    if (!GifThread) return;
    GifThread->Stop();
    GifThread.reset();
}

void TForm1::PaintGifFrame(TGifThread* sender) {
    if (sender->Disposal != 1) sender->Canvas->FillRect(widgets::TRect{0, 40, sender->AreaWidth, sender->AreaHeight + 40});
    DrawBitmapOnCanvas(sender->Bitmap.get(), *sender->Canvas, sender->FrameLeft, sender->FrameTop + 40);
}

}  // namespace lx
