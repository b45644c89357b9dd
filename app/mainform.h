// The main window of the test program: open, save, and pick a transparent colour.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "app/gifthread.h"
#include "picture/lxpicture.h"
#include "widgets/widgets.h"

namespace lx {

class TForm1 : public widgets::TForm {
public:
    TForm1();
    ~TForm1() override;

    widgets::TImage Image1{this};
    widgets::TToolBar ToolBar1{this};
    widgets::TToolButton ToolButton2{&ToolBar1};
    widgets::TButton Button1{&ToolBar1};
    widgets::TMainMenu MainMenu1;
    widgets::TMenuItem* MenuItem1 = nullptr;
    widgets::TMenuItem* MenuItem2 = nullptr;
    widgets::TMenuItem* MenuItem4 = nullptr;
    widgets::TMenuItem* MenuItem3 = nullptr;
    widgets::TActionList ActionList1;
    widgets::TAction* Open = nullptr;
    widgets::TAction* SaveAs = nullptr;
    widgets::TOpenDialog OpenDialog1;
    widgets::TSaveDialog SaveDialog1;
    widgets::TImageList ImageList1{23, 23, true};

    void FormCreate();
    void FormDestroy();
    void OpenExecute();
    void SaveAsExecute();
    void ToolButton2Click();
    void Image1MouseUp(widgets::TMouseButton button, int x, int y);
    // The animation's handlers; the animation thread connects them.
    void MenuItem4Click();
    void Button1Click();
    // Paints the animation thread's frame 40 pixels below the top of the client
    // area (below the tool bar); runs on the GUI thread while the worker waits.
    void PaintGifFrame(TGifThread* sender);
    // The animation's file could not be read: back to the picture, with the message.
    void AnimationFailed(TGifThread* sender, std::exception_ptr error);

    // The animation thread of the last start, until it is stopped; it may have
    // ended by itself (Finished) and is then reaped by the next stop or start.
    std::unique_ptr<TGifThread> GifThread;

    bool PickMode() const { return FPickMode; }
    // The file of the picture on the screen: the one last opened and shown, or
    // saved, with success; empty before any.
    const std::string& PictureFileName() const { return FPictureFileName; }

private:
    // Stops and joins the animation thread, if any.
    void StopAnimation();
    bool FPickMode = false;
    std::string FPictureFileName;
};

// The window's picture: created by FormCreate, freed by FormDestroy.
extern std::unique_ptr<TLxPicture> Picture;

extern const char* const kOpenFilter;
extern const char* const kSaveFilter;

// The pick button's icon: 23 x 23 pixels with a mask.
void MakePickIcon(widgets::TBitmapHandle& bitmap, widgets::TMaskHandle& mask);

}  // namespace lx
