// The widget layer of the test program: application object with its event loop,
// forms, menus, actions, tool bar, image control, file dialogs, bitmaps with masks
// and the form canvas. The state lives here; a back end (widgets/gtk2, widgets/headless)
// shows it and feeds the user's input back. The back end is chosen at link time: each
// one defines WidgetSet().
//
// The layer knows nothing of the image library: pictures cross it as TColor-like
// values (0x00BBGGRR) with an optional 1-bit mask.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "base/zeroedbuffer.h"

namespace lx::widgets {

using TWColor = uint32_t;  // 0x00BBGGRR, red in the lowest byte

// The colour of a form's client area; the form canvas starts in it and the image
// control shows it where a mask hides the picture.
constexpr TWColor clFormBackground = 0x00EBECED;

enum class TCursor { crDefault, crCross, crHourGlass };
enum class TAlign { alNone, alClient };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right and Bottom exclusive
};

// The image exception class of the layer's image support.
class FPImageException : public Exception {
public:
    using Exception::Exception;
};

// How the screen lays out pictures: its depth, and how 1-bit masks are stored.
// Mask bits: set = the pixel is shown. Not reversed = the first pixel of a byte in
// the least significant bit. Rows are padded to a byte, or to 16 bits when word aligned.
// MaxSide: the widest and tallest picture the screen takes (an X drawable has at
// most 32767 pixels a side); no limit of its own otherwise, memory bounds it then.
struct TRawImageDescription {
    int BitsPerPixel = 32;
    bool MaskBitsReversed = false;
    bool MaskWordAligned = false;
    int MaxSide = std::numeric_limits<int>::max();
    int64_t MaskRowBytes(int width) const;
};

// What a bitmap handle and a mask handle hold; shared, never changed once made.
struct TBitmapHandleData {
    int Width = 0, Height = 0;
    // Row by row. A new picture's pixels are zeros that are not written, so that a picture
    // written throughout is written once.
    using TPixels = std::vector<TWColor, TZeroedAllocator<TWColor>>;
    TPixels Pixels;
};
struct TMaskHandleData {
    int Width = 0, Height = 0;
    int64_t RowBytes = 0;
    bool Reversed = false;
    std::vector<uint8_t> Bits;
    bool Shown(int x, int y) const;
    // The bits of row y (0 <= y < Height), and whether pixel x of such a row is
    // shown (0 <= x < Width): for walking a mask row by row.
    const uint8_t* Row(int y) const { return Bits.data() + static_cast<size_t>(y) * static_cast<size_t>(RowBytes); }
    bool ShownIn(const uint8_t* row, int x) const { return (row[x >> 3] >> (Reversed ? 7 - (x & 7) : (x & 7))) & 1; }
};
using TBitmapHandle = std::shared_ptr<const TBitmapHandleData>;
using TMaskHandle = std::shared_ptr<const TMaskHandleData>;

// A picture laid out like the screen, filled pixel by pixel or row by row; makes the handles.
class TLazIntfImage {
public:
    TLazIntfImage(int width, int height) { SetSize(width, height); }
    virtual ~TLazIntfImage() = default;
    void DataDescription(const TRawImageDescription& d) { FDescription = d; }
    const TRawImageDescription& GetDescription() const { return FDescription; }
    void SetSize(int width, int height);
    int Width() const { return FData->Width; }
    int Height() const { return FData->Height; }
    void SetColor(int x, int y, TWColor c);
    TWColor GetColor(int x, int y) const;
    // Row y (0 <= y < Height), Width colours to fill at once; the high byte must stay 0.
    TWColor* GetScanLine(int y);
    const TBitmapHandleData::TPixels& Pixels() const { return FData->Pixels; }
    // The pixels as a bitmap handle, shared rather than copied: a handle made of a
    // large picture costs no second buffer. Changing the image afterwards leaves the
    // handle as it was (the image then takes a copy of its own first).
    TBitmapHandle SharePixels() const { return FData; }
    // The bitmap handle without a mask; raises FPImageException when the platform refuses.
    void CreateBitmaps(TBitmapHandle& bitmap, TMaskHandle& mask) const;

private:
    TBitmapHandleData& Writable();
    TRawImageDescription FDescription;
    std::shared_ptr<TBitmapHandleData> FData;
};

// A displayable bitmap: a bitmap handle and an optional mask handle.
class TBitmap {
public:
    int Width() const { return FHandle ? FHandle->Width : 0; }
    int Height() const { return FHandle ? FHandle->Height : 0; }
    bool Empty() const { return Width() == 0 || Height() == 0; }
    const TBitmapHandle& Handle() const { return FHandle; }
    const TMaskHandle& MaskHandle() const { return FMask; }
    // Takes both handles at once (a null mask: every pixel shown).
    void SetHandles(TBitmapHandle bitmap, TMaskHandle mask);
    void FreeImage() { SetHandles(nullptr, nullptr); }
    TWColor GetPixel(int x, int y) const;
    bool Shown(int x, int y) const;
    // The colours of count pixels of row y from column x on, as the bitmap shows on
    // background: the background where the mask hides a pixel and where the bitmap
    // has none (outside it). What a paint puts on the screen, a row at a time.
    void ShownRow(int x, int y, int count, TWColor background, TWColor* out) const;
    std::function<void()> OnChange;

private:
    TBitmapHandle FHandle;
    TMaskHandle FMask;
};

class TForm;
class TWinControl;

// The canvas of a form's client area, kept as a picture of its own so that what
// is drawn survives until it is drawn over.
class TCanvas {
public:
    struct {
        TWColor Color = 0x00FFFFFF;
    } Brush;
    void FillRect(const TRect& r);
    // Draws the bitmap with its top-left corner at (x, y), leaving masked pixels.
    void Draw(int x, int y, const TBitmap& bitmap);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TWColor GetPixel(int x, int y) const;
    // Grows or shrinks the surface, keeping what fits.
    void SetSize(int width, int height);
    const std::vector<TWColor>& Pixels() const { return FPixels; }
    std::function<void(const TRect&)> OnInvalidate;

private:
    int FWidth = 0, FHeight = 0;
    std::vector<TWColor> FPixels;
};

// ---------------------------------------------------------------- controls

class TControl {
public:
    explicit TControl(TControl* parent);
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    std::string Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    TAlign Align = TAlign::alNone;
    std::string Hint;
    bool ShowHint = false;
    bool ParentShowHint = true;

    TControl* Parent() const { return FParent; }
    const std::vector<TControl*>& Controls() const { return FControls; }
    // The windowed ones among Controls, in tab order.
    const std::vector<TWinControl*>& TabList() const { return FTabList; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    void SetBounds(int left, int top, int width, int height);
    // Tells the back end that the control's state changed.
    void Changed();
    // Paints now what of the control (of a form: of its whole window) waits to be
    // painted, and hands it to the screen, rather than when the event loop comes
    // round to it.
    void Update();

    // Back-end data attached to the control.
    std::shared_ptr<void> Peer;

private:
    friend class TWinControl;
    TControl* FParent;
    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;  // the windowed controls among FControls, in tab order
    bool FVisible = true;
};

// A control with a window of its own: it can take the keyboard focus and has a
// place in its parent's tab order. (Pictures and tool buttons are drawn on their
// parent and never take the focus.)
class TWinControl : public TControl {
public:
    explicit TWinControl(TControl* parent);
    ~TWinControl() override;
    // The Tab key stops at the control.
    bool TabStop = false;
    // The control's place among its parent's windowed controls (0 first); a new
    // control comes last.
    int TabOrder() const;
    // Moves the control to that place (clamped to the list); the others keep
    // their order around it.
    void SetTabOrder(int value);
};

// The windowed controls below parent in the order the Tab key visits them: each
// in its parent's tab order, followed by its own controls.
std::vector<TWinControl*> TabOrderList(const TControl& parent);

// The controls that the Tab key stops at: those of TabOrderList with TabStop.
std::vector<TWinControl*> FocusChain(const TControl& parent);

// A scroll bar of a form: Range is the extent that can be scrolled, Page the part
// of it shown at once. The bar is shown only while there is more than a page.
struct TControlScrollBar {
    int Page = 0;
    int Range = 0;
    bool IsScrollBarVisible() const { return Range > Page; }
};

class TAction {
public:
    std::string Name, Caption, Category;
    bool DisableIfNoHandler = false;
    std::function<void()> OnExecute;
    bool Enabled() const { return !(DisableIfNoHandler && !OnExecute); }
    // Runs the handler (reporting its exceptions); false when there was nothing to run.
    bool Execute();
};

class TActionList {
public:
    TAction& Add(const std::string& name);
    const std::vector<std::unique_ptr<TAction>>& Actions() const { return FActions; }

private:
    std::vector<std::unique_ptr<TAction>> FActions;
};

class TMenuItem {
public:
    std::string Name;
    std::string Caption;  // empty: the action's caption
    TAction* Action = nullptr;
    std::function<void()> OnClick;
    TMenuItem& Add(const std::string& name, const std::string& caption = "");
    const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return FItems; }
    std::string GetCaption() const;
    bool Enabled() const { return !Action || Action->Enabled(); }
    // The user chose the item: a bound action runs (once), otherwise OnClick.
    void Click();

private:
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

class TMainMenu : public TMenuItem {};

class TImageList {
public:
    TImageList(int width, int height, bool masked) : Width(width), Height(height), Masked(masked) {}
    const int Width, Height;
    const bool Masked;
    int Add(TBitmapHandle bitmap, TMaskHandle mask);
    int Count() const { return static_cast<int>(FImages.size()); }
    const TBitmap& Get(int index) const { return FImages.at(static_cast<size_t>(index)); }

private:
    std::vector<TBitmap> FImages;
};

class TToolBar : public TWinControl {
public:
    using TWinControl::TWinControl;
    std::string Caption;
    TImageList* Images = nullptr;
};

enum class TToolButtonStyle { tbsButton, tbsCheck };

class TToolButton : public TControl {
public:
    using TControl::TControl;
    std::string Caption;
    int ImageIndex = -1;
    TToolButtonStyle Style = TToolButtonStyle::tbsButton;
    std::function<void()> OnClick;
    bool Down() const { return FDown; }
    // Sets the state from code: the click handler does not run.
    void SetDown(bool value);
    // The user clicked: a check button changes its state, then OnClick runs.
    void Click();

private:
    bool FDown = false;
};

class TButton : public TWinControl {
public:
    explicit TButton(TControl* parent) : TWinControl(parent) { TabStop = true; }
    std::string Caption;
    // Room around the caption that an automatic size would add on each side; a
    // button of a given size keeps its size and its caption's place.
    int BorderSpacingInner = 0;
    std::function<void()> OnClick;
    void Click();
};

// Shows a bitmap; reports mouse releases in its own coordinates.
class TImage : public TControl {
public:
    explicit TImage(TControl* parent);
    TBitmap Picture;
    std::function<void(TMouseButton button, int x, int y)> OnMouseUp;
    // The back end reports a release (coordinates may lie outside the control).
    void MouseUp(TMouseButton button, int x, int y);
};

class TForm : public TWinControl {
public:
    TForm();
    ~TForm() override;
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value);
    TCanvas& Canvas() { return FCanvas; }
    TMainMenu* Menu = nullptr;
    TControl* ActiveControl = nullptr;
    TControlScrollBar HorzScrollBar, VertScrollBar;
    // The client area below the menu bar.
    int ClientWidth() const { return FCanvas.Width(); }
    int ClientHeight() const { return FCanvas.Height(); }
    void SetClientSize(int width, int height);
    void ShowForm();
    void Close();
    // Drops the native window; a derived form calls it in its destructor, before
    // its controls go.
    void DestroyHandle();

private:
    std::string FCaption;
    TCursor FCursor = TCursor::crDefault;
    TCanvas FCanvas;
};

// ---------------------------------------------------------------- dialogs

struct TFilterEntry {
    std::string Name;
    std::vector<std::string> Patterns;
};
// "Name|pat;pat|Name|pat|..." as pairs; a trailing name without patterns is dropped.
std::vector<TFilterEntry> ParseFilter(const std::string& filter);

class TFileDialog {
public:
    virtual ~TFileDialog() = default;
    std::string Title, Filter, FileName;
    int FilterIndex = 0;  // 0 and 1 both name the first entry
    // Shows the dialog; true and FileName set when the user confirmed. The folder
    // of a name confirmed is where the next dialog without a usable name starts.
    bool Execute();
    virtual bool IsSaveDialog() const = 0;
};
// Where a file dialog starts. Given a name whose folder exists and the user can
// list (a name without a folder is in the working folder), it starts in that
// folder with the name proposed. Without a name, or with one in a folder that is
// not there or cannot be listed (a name typed into a missing or unreadable folder,
// handed back after its open failed), it starts in DialogStartFolder with no name
// proposed: the folder of the last name a dialog was confirmed with, while it can
// be listed; else the nearest folder above the name's that can be listed; else the
// working folder, else the home folder, when it can be listed; else the root of
// the file system. The folder ends in its separator.
bool FolderOfNameExists(const std::string& fileName);
std::string DialogStartFolder(const std::string& fileName);

class TOpenDialog : public TFileDialog {
public:
    bool IsSaveDialog() const override { return false; }
};
class TSaveDialog : public TFileDialog {
public:
    bool IsSaveDialog() const override { return true; }
};

// ---------------------------------------------------------------- application

class TApplication {
public:
    TApplication();
    ~TApplication();
    // Shows the main form and runs the event loop until it is closed.
    void Run(TForm& mainForm);
    void Terminate();
    bool Terminated() const { return FTerminated; }
    TForm* MainForm() const { return FMainForm; }
    bool IsMainThread() const { return std::this_thread::get_id() == FMainThread; }

    // Runs call on the GUI thread and blocks until it ran there (directly when
    // called on the GUI thread). An exception of call is raised again in the
    // caller. Returns false when the call was withdrawn without running
    // (RemoveSynchronize, or the application ended).
    bool Synchronize(const std::function<void()>& call, const void* owner = nullptr);
    // Any thread: call runs later on the GUI thread; the caller does not wait.
    // An exception of call is reported there.
    void Queue(const std::function<void()>& call, const void* owner = nullptr);
    // GUI thread: runs the calls waiting, waiting up to timeoutMs for the first one.
    // True when it ran any.
    bool CheckSynchronize(int timeoutMs = 0);
    // Withdraws the waiting calls of owner (all with null); their callers return false.
    void RemoveSynchronize(const void* owner);

    // Runs an event handler, or a thread's body; an exception it raises is
    // reported, never passed on.
    void RunHandler(const std::function<void()>& handler);
    // Reports an exception; from another thread the report is queued to the GUI thread.
    void HandleException(std::exception_ptr e);

private:
    struct TSyncCall;
    std::thread::id FMainThread;
    std::mutex FSyncLock;
    std::condition_variable FSyncQueued;
    std::deque<std::shared_ptr<TSyncCall>> FSyncQueue;
    std::atomic<bool> FTerminated{false};
    TForm* FMainForm = nullptr;
};

TApplication& Application();

// What the back end provides.
class TWidgetSet {
public:
    virtual ~TWidgetSet() = default;
    virtual void ShowForm(TForm& form) = 0;
    // The form goes away: drop everything native that belongs to it.
    virtual void DestroyForm(TForm& form) = 0;
    virtual void ControlChanged(TControl& control) = 0;
    virtual void InvalidateCanvas(TForm& form, const TRect& r) = 0;
    // Paints what of the control waits to be painted, at once (TControl::Update);
    // nothing where nothing is shown.
    virtual void UpdateControl(TControl&) {}
    // Runs the event loop until QuitLoop; synchronised calls are serviced in it.
    virtual void RunLoop() = 0;
    virtual void QuitLoop() = 0;
    // Any thread: a synchronised call is waiting.
    virtual void WakeMainThread() = 0;
    virtual bool ExecuteDialog(TFileDialog& dialog) = 0;
    virtual TRawImageDescription ScreenDescription() = 0;
    // The memory, in bytes, that the program can still take without the machine
    // running short: SystemAvailableMemory() unless a back end says otherwise.
    virtual uint64_t AvailableMemory();
    // Makes the handles of a picture (with a mask in description's layout when
    // mask is not null); false when the platform cannot.
    virtual bool CreateBitmaps(const TLazIntfImage& image, const uint8_t* mask, size_t maskSize,
                               const TRawImageDescription& description, TBitmapHandle& bitmap, TMaskHandle& maskHandle);
    // An event handler raised an exception.
    virtual void ReportException(const std::string& message) = 0;
};

TWidgetSet& WidgetSet();

// The screen's description, as the back end gives it.
TRawImageDescription ScreenDescription();

// The memory the program can still take, as the back end gives it.
uint64_t AvailableMemory();

// The memory the system can still give this process: on Linux the kernel's estimate
// of what is available without swapping (MemAvailable), bounded by the room under
// the memory limits of the process's control groups where one is set
// (ControlGroupRoom); on Windows the physical memory available, bounded by the
// process's free address space.
uint64_t SystemAvailableMemory();

#ifndef _WIN32
// The room under the memory limits of this process's control groups (version 1 and
// 2): for the group and each group above it with a limit, the limit less what the
// kernel cannot reclaim, which is the usage less the page cache of its memory.stat
// (active and inactive file pages), of which the kernel keeps a little as it does for
// MemAvailable (half at most, and at most the low watermark of a machine of the
// limit's size); the least of them. False when no group has a limit. The files are read below root: root + "/proc/self/cgroup" and the
// hierarchies under root + "/sys/fs/cgroup" ("" for the system's own).
bool ControlGroupRoom(const std::string& root, uint64_t& room);
#endif

// The test hook: when the environment variable LXWIDGETS_DIALOG_ANSWERS names a file,
// dialogs are answered from its lines ("ok <file name>" or "cancel"), one line per
// dialog, instead of being shown. Returns false when the hook is not active.
bool AnswerDialogFromTestScript(TFileDialog& dialog, bool& confirmed);

}  // namespace lx::widgets
