// The Win32 back end of the widget layer.
//
// The form is a top-level window with the main menu; its client area shows the
// form canvas, and the tool bar's buttons and the image control are child
// windows on it at their positions. Synchronised calls from other threads are
// posted to a message-only window, which every message loop services, the modal
// ones of the file dialogs and menus included. Text crosses the system's calls as
// UTF-16. No C++ exception leaves a window procedure: every handler runs through
// Guard.
#include <windows.h>
#include <windowsx.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/filenames.h"
#include "widgets/backend.h"
#include "widgets/widgets.h"

namespace lx::widgets {

namespace {

constexpr wchar_t kFormClass[] = L"LxBitmapForm";
constexpr wchar_t kImageClass[] = L"LxBitmapImage";
constexpr wchar_t kSyncClass[] = L"LxBitmapSynchronize";
constexpr UINT kSynchronizeMessage = WM_APP + 1;
constexpr UINT kFirstMenuId = 100;

std::wstring Wide(const std::string& s) { return WideFileName(s); }

// A DIB pixel (0x00RRGGBB) from a colour of the layer (0x00BBGGRR).
uint32_t ToDib(TWColor c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Puts the rectangle (left, top, width, height) at the same place of dc, in bands
// of rows (BandRows): row(y, out) gives the width colours of row y from column left
// on, which become DIB pixels there.
template <class F>
void PaintRows(HDC dc, int left, int top, int width, int height, F&& row) {
    if (width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const int band = BandRows(width, height);
    std::vector<uint32_t> bits(w * static_cast<size_t>(band));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    for (int y0 = top; y0 < top + height; y0 += band) {
        const int rows = std::min(band, top + height - y0);
        for (int r = 0; r < rows; ++r) {
            uint32_t* out = bits.data() + static_cast<size_t>(r) * w;
            row(y0 + r, out);
            for (size_t i = 0; i < w; ++i) out[i] = ToDib(out[i]);
        }
        bi.bmiHeader.biHeight = -rows;  // top-down rows
        ::SetDIBitsToDevice(dc, left, y0, static_cast<DWORD>(width), static_cast<DWORD>(rows), 0, 0, 0,
                            static_cast<UINT>(rows), bits.data(), &bi, DIB_RGB_COLORS);
    }
}

struct TControlPeer {
    HWND Wnd = nullptr;
    HBITMAP Image = nullptr;  // a tool button's picture, deleted with the form
};

struct TFormPeer : TControlPeer {
    TForm* Form = nullptr;
    HWND Tooltip = nullptr;
    std::vector<TMenuItem*> MenuItems;  // command id kFirstMenuId + i
    // The control that had the keyboard focus when the form last lost it (to
    // another window, or to a modal dialog): it gets the focus back when the
    // form is active again.
    HWND FocusedControl = nullptr;
};

TControlPeer* PeerOf(TControl& c) { return static_cast<TControlPeer*>(c.Peer.get()); }

class TWin32WidgetSet : public TWidgetSet {
public:
    void ShowForm(TForm& form) override;
    void DestroyForm(TForm& form) override;
    void ControlChanged(TControl& control) override;
    void InvalidateCanvas(TForm& form, const TRect& r) override;
    void UpdateControl(TControl& control) override;
    void RunLoop() override;
    void QuitLoop() override {
        if (HWND w = FSyncWnd.load()) ::PostMessageW(w, WM_NULL, 0, 0);
    }
    void WakeMainThread() override {
        if (HWND w = FSyncWnd.load()) ::PostMessageW(w, kSynchronizeMessage, 0, 0);
    }
    bool ExecuteDialog(TFileDialog& dialog) override;
    TRawImageDescription ScreenDescription() override;
    void ReportException(const std::string& message) override;

private:
    void EnsureInit();
    void BuildMenu(TFormPeer& peer, HMENU menu, TMenuItem& item);
    void BuildControls(TForm& form, TControl& parent, int dx, int dy);
    static void ApplyCursor(TForm& form);

    bool FInitialised = false;
    std::atomic<HWND> FSyncWnd{nullptr};
};

// ---------------------------------------------------------------- window procedures

TForm* FormOf(HWND w) {
    auto* peer = reinterpret_cast<TFormPeer*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
    return peer ? peer->Form : nullptr;
}

TControl* ControlOf(HWND w) { return reinterpret_cast<TControl*>(::GetWindowLongPtrW(w, GWLP_USERDATA)); }

TFormPeer* FormPeerOf(HWND w) { return reinterpret_cast<TFormPeer*>(::GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Notes the control of form window w that has the focus now, if one has.
void KeepFocusedControl(HWND w) {
    HWND focus = ::GetFocus();
    TFormPeer* peer = FormPeerOf(w);
    if (peer && focus && ::IsChild(w, focus)) peer->FocusedControl = focus;
}

// Gives the focus back to the control of form window w that had it; false when
// there is none to take it (gone, hidden or disabled).
bool RestoreFocusedControl(HWND w) {
    TFormPeer* peer = FormPeerOf(w);
    HWND control = peer ? peer->FocusedControl : nullptr;
    if (!control || !::IsWindow(control) || !::IsChild(w, control) || !::IsWindowVisible(control) ||
        !::IsWindowEnabled(control))
        return false;
    ::SetFocus(control);
    return true;
}

// A modal dialog of the system disables its owner, which drops the focus of the
// owner's control before the dialog is active: the control is noted before the
// dialog runs, and gets the focus back after it.
class TFocusAcrossDialog {
public:
    TFocusAcrossDialog() {
        if (HWND focus = ::GetFocus()) FForm = ::GetAncestor(focus, GA_ROOT);
        if (FForm && FormOf(FForm)) KeepFocusedControl(FForm);
        else FForm = nullptr;
    }
    ~TFocusAcrossDialog() {
        if (FForm && ::IsWindow(FForm) && FormOf(FForm) && ::GetActiveWindow() == FForm) RestoreFocusedControl(FForm);
    }
    TFocusAcrossDialog(const TFocusAcrossDialog&) = delete;
    TFocusAcrossDialog& operator=(const TFocusAcrossDialog&) = delete;

private:
    HWND FForm = nullptr;
};

void PaintForm(HWND w, TForm& form) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(w, &ps);
    Guard([&] {
        const TCanvas& c = form.Canvas();
        RECT r = ps.rcPaint;
        int x1 = std::max<int>(r.left, 0), y1 = std::max<int>(r.top, 0);
        int x2 = std::min<int>(r.right, c.Width()), y2 = std::min<int>(r.bottom, c.Height());
        PaintRows(dc, x1, y1, x2 - x1, y2 - y1, [&](int y, uint32_t* out) {
            std::copy_n(c.Pixels().data() + static_cast<size_t>(y) * static_cast<size_t>(c.Width()) + x1, x2 - x1, out);
        });
        // Beyond the canvas (while the window grows): the form's colour.
        HBRUSH bg = ::CreateSolidBrush(clFormBackground);
        RECT right{std::max<LONG>(r.left, c.Width()), r.top, r.right, r.bottom};
        RECT below{r.left, std::max<LONG>(r.top, c.Height()), r.right, r.bottom};
        if (right.left < right.right) ::FillRect(dc, &right, bg);
        if (below.top < below.bottom) ::FillRect(dc, &below, bg);
        ::DeleteObject(bg);
    });
    ::EndPaint(w, &ps);
}

void FormResized(TForm& form, int width, int height) {
    if (width == form.ClientWidth() && height == form.ClientHeight()) return;
    form.SetClientSize(width, height);
    for (TControl* c : form.Controls())
        if (c->Align == TAlign::alClient && PeerOf(*c) && PeerOf(*c)->Wnd)
            ::MoveWindow(PeerOf(*c)->Wnd, c->Left, c->Top, std::max(c->Width, 0), std::max(c->Height, 0), TRUE);
}

// A check tool button, drawn by the form: raised when up, sunken with its
// picture moved by a pixel when down (armed) or while pressed.
void DrawCheckButton(const DRAWITEMSTRUCT& item, TToolButton& tb) {
    Guard([&] {
        HDC dc = item.hDC;
        RECT r = item.rcItem;
        const bool down = tb.Down() || (item.itemState & ODS_SELECTED) != 0;
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        const int shift = down ? 1 : 0;
        TControlPeer* peer = PeerOf(tb);
        BITMAP bm{};
        if (peer && peer->Image && ::GetObjectW(peer->Image, sizeof(bm), &bm)) {
            HDC memory = ::CreateCompatibleDC(dc);
            HGDIOBJ old = ::SelectObject(memory, peer->Image);
            const int x = r.left + (r.right - r.left - bm.bmWidth) / 2 + shift;
            const int y = r.top + (r.bottom - r.top - bm.bmHeight) / 2 + shift;
            // Inside the edge only; moved by a pixel, the picture of a pressed
            // button may cover the inner line of the edge at the right and at the
            // bottom (the light one of the sunken edge), so that it stays whole.
            RECT inner = r;
            ::InflateRect(&inner, -::GetSystemMetrics(SM_CXEDGE), -::GetSystemMetrics(SM_CYEDGE));
            inner.right += shift;
            inner.bottom += shift;
            HRGN clip = ::CreateRectRgnIndirect(&inner);
            ::SelectClipRgn(dc, clip);
            ::BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
            ::SelectClipRgn(dc, nullptr);
            ::DeleteObject(clip);
            ::SelectObject(memory, old);
            ::DeleteDC(memory);
        } else {
            std::wstring caption = Wide(tb.Caption);
            ::OffsetRect(&r, shift, shift);
            ::SetBkMode(dc, TRANSPARENT);
            ::DrawTextW(dc, caption.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
    });
}

void Clicked(HWND child) {
    TControl* c = ControlOf(child);
    if (auto* tb = dynamic_cast<TToolButton*>(c)) tb->Click();
    else if (auto* b = dynamic_cast<TButton*>(c)) b->Click();
}

LRESULT CALLBACK FormProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    TForm* form = FormOf(w);
    if (!form) return ::DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
        case WM_PAINT:
            PaintForm(w, *form);
            return 0;
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_SIZE:
            if (wp != SIZE_MINIMIZED) Guard([&] { FormResized(*form, LOWORD(lp), HIWORD(lp)); });
            return 0;
        case WM_ACTIVATE:
            // The focus leaves with the form and comes back to the same control
            // (the system's own handling would give it to the form's window,
            // where no key reaches a control).
            if (LOWORD(wp) == WA_INACTIVE) {
                KeepFocusedControl(w);
            } else if (!HIWORD(wp) && RestoreFocusedControl(w)) {
                return 0;
            }
            break;
        case WM_SETFOCUS:
            // The form's window itself has no use for the keys: its control takes them.
            if (RestoreFocusedControl(w)) return 0;
            break;
        case WM_NCLBUTTONDBLCLK:
            // A press on the menu bar soon after the one that opened a menu (the
            // menu closed by the keyboard meanwhile, or its command done) comes as a
            // double click, which the system's own handling drops: the menu bar
            // takes it as the press it is, so that the menu opens.
            if (wp == HTMENU) return ::DefWindowProcW(w, WM_NCLBUTTONDOWN, wp, lp);
            break;
        case WM_CLOSE:
            // The form decides; the window itself goes when the form does.
            Guard([&] { form->Close(); });
            return 0;
        case WM_SETCURSOR:
            // The form's cursor also applies over its controls: the cross of an
            // armed pick, the hourglass while the window is busy.
            if (LOWORD(lp) == HTCLIENT && form->Cursor() != TCursor::crDefault) {
                ::SetCursor(::LoadCursorW(nullptr, form->Cursor() == TCursor::crCross ? IDC_CROSS : IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DRAWITEM: {
            auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
            if (item && item->CtlType == ODT_BUTTON) {
                if (auto* tb = dynamic_cast<TToolButton*>(ControlOf(item->hwndItem))) {
                    DrawCheckButton(*item, *tb);
                    return TRUE;
                }
            }
            break;
        }
        case WM_COMMAND: {
            auto* peer = static_cast<TFormPeer*>(form->Peer.get());
            if (lp == 0 && HIWORD(wp) == 0 && peer) {
                UINT index = LOWORD(wp) - kFirstMenuId;
                if (LOWORD(wp) >= kFirstMenuId && index < peer->MenuItems.size()) {
                    TMenuItem* item = peer->MenuItems[index];
                    Guard([&] { item->Click(); });
                }
                return 0;
            }
            // An owner-drawn button reports the second click of a double click
            // as a double click: it is a click all the same.
            if (lp != 0 && (HIWORD(wp) == BN_CLICKED || HIWORD(wp) == BN_DOUBLECLICKED)) {
                Guard([&] { Clicked(reinterpret_cast<HWND>(lp)); });
                return 0;
            }
            break;
        }
        default:
            break;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
}

void PaintImage(HWND w, TImage& img) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(w, &ps);
    Guard([&] {
        RECT r = ps.rcPaint;
        const TBitmap& p = img.Picture;
        const int width = r.right - r.left;
        PaintRows(dc, r.left, r.top, width, r.bottom - r.top,
                  [&](int y, uint32_t* out) { p.ShownRow(r.left, y, width, clFormBackground, out); });
    });
    ::EndPaint(w, &ps);
}

LRESULT CALLBACK ImageProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* img = dynamic_cast<TImage*>(ControlOf(w));
    if (!img) return ::DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
        case WM_PAINT:
            PaintImage(w, *img);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // The release goes to the control that got the press, also outside it.
            ::SetCapture(w);
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP: {
            if (::GetCapture() != w) return 0;
            ::ReleaseCapture();
            TMouseButton b = msg == WM_RBUTTONUP ? TMouseButton::mbRight : msg == WM_MBUTTONUP ? TMouseButton::mbMiddle : TMouseButton::mbLeft;
            // Signed: a release left of or above the control is negative.
            int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
            Guard([&] { img->MouseUp(b, x, y); });
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
}

LRESULT CALLBACK SyncProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kSynchronizeMessage) {
        Guard([] { Application().CheckSynchronize(0); });
        return 0;
    }
    return ::DefWindowProcW(w, msg, wp, lp);
}

// ---------------------------------------------------------------- building

void TWin32WidgetSet::EnsureInit() {
    if (FInitialised) return;
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    if (!::RegisterClassExW(&wc)) throw Exception("Cannot register the form's window class");
    wc.lpfnWndProc = ImageProc;
    wc.lpszClassName = kImageClass;
    wc.hIcon = nullptr;
    if (!::RegisterClassExW(&wc)) throw Exception("Cannot register the image control's window class");
    wc.lpfnWndProc = SyncProc;
    wc.lpszClassName = kSyncClass;
    if (!::RegisterClassExW(&wc)) throw Exception("Cannot register the synchronising window class");
    HWND sync = ::CreateWindowExW(0, kSyncClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!sync) throw Exception("Cannot create the synchronising window");
    FSyncWnd = sync;
    FInitialised = true;
    // Calls queued before the window existed.
    WakeMainThread();
}

void TWin32WidgetSet::BuildMenu(TFormPeer& peer, HMENU menu, TMenuItem& item) {
    for (const auto& child : item.Items()) {
        std::wstring caption = Wide(child->GetCaption());
        if (!child->Items().empty()) {
            HMENU sub = ::CreatePopupMenu();
            BuildMenu(peer, sub, *child);
            ::AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), caption.c_str());
        } else {
            UINT id = kFirstMenuId + static_cast<UINT>(peer.MenuItems.size());
            peer.MenuItems.push_back(child.get());
            ::AppendMenuW(menu, MF_STRING | (child->Enabled() ? 0 : MF_GRAYED), id, caption.c_str());
        }
    }
}

// A tool button's picture: the image list's bitmap on the button's face colour.
HBITMAP ButtonPicture(const TBitmap& b) {
    if (b.Empty()) return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = b.Width();
    bi.bmiHeader.biHeight = -b.Height();
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP h = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!h || !bits) return nullptr;
    TWColor face = ::GetSysColor(COLOR_BTNFACE);
    auto* px = static_cast<uint32_t*>(bits);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) *px++ = ToDib(b.Shown(x, y) ? b.GetPixel(x, y) : face);
    return h;
}

void TWin32WidgetSet::BuildControls(TForm& form, TControl& parent, int dx, int dy) {
    auto* fp = static_cast<TFormPeer*>(form.Peer.get());
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    for (TControl* c : parent.Controls()) {
        if (auto* bar = dynamic_cast<TToolBar*>(c)) {
            BuildControls(form, *bar, dx + bar->Left, dy + bar->Top);
            continue;
        }
        auto peer = std::make_shared<TControlPeer>();
        HWND w = nullptr;
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
        int x = dx + c->Left, y = dy + c->Top, cx = std::max(c->Width, 1), cy = std::max(c->Height, 1);
        if (auto* tb = dynamic_cast<TToolButton*>(c)) {
            // A check button keeps its state in the layer, and the form draws it
            // from there (the system's push-like check box, with a picture, looks
            // the same checked or not); the button only reports clicks.
            const bool check = tb->Style == TToolButtonStyle::tbsCheck;
            style |= check ? BS_OWNERDRAW : BS_PUSHBUTTON;
            if (const TBitmap* image = ToolButtonImage(parent, *tb)) {
                peer->Image = ButtonPicture(*image);
                // As large as the picture and the button's edge around it, so that
                // no row or column of the picture is cut.
                if (peer->Image) {
                    cx = std::max(cx, image->Width() + 2 * ::GetSystemMetrics(SM_CXEDGE));
                    cy = std::max(cy, image->Height() + 2 * ::GetSystemMetrics(SM_CYEDGE));
                }
            }
            if (peer->Image && !check) style |= BS_BITMAP;
            w = ::CreateWindowExW(0, L"BUTTON", peer->Image ? L"" : Wide(tb->Caption).c_str(), style, x, y, cx, cy, fp->Wnd, nullptr, inst,
                                  nullptr);
            if (w && peer->Image && !check) ::SendMessageW(w, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(peer->Image));
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            w = ::CreateWindowExW(0, L"BUTTON", Wide(b->Caption).c_str(), style | BS_PUSHBUTTON | (b->TabStop ? WS_TABSTOP : 0), x, y,
                                  cx, cy, fp->Wnd, nullptr, inst, nullptr);
        } else if (dynamic_cast<TImage*>(c)) {
            w = ::CreateWindowExW(0, kImageClass, L"", style, x, y, cx, cy, fp->Wnd, nullptr, inst, nullptr);
        } else {
            continue;
        }
        if (!w) {
            if (peer->Image) ::DeleteObject(peer->Image);
            throw Exception("Cannot create the window of " + c->Name);
        }
        ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
        ::SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (HintShown(*c) && fp->Tooltip) {
            std::wstring hint = Wide(c->Hint);
            TOOLINFOW ti{};
            ti.cbSize = TTTOOLINFOW_V2_SIZE;
            ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            ti.hwnd = fp->Wnd;
            ti.uId = reinterpret_cast<UINT_PTR>(w);
            ti.lpszText = &hint[0];
            ::SendMessageW(fp->Tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
        if (c->Visible()) ::ShowWindow(w, SW_SHOWNA);
        peer->Wnd = w;
        c->Peer = peer;
    }
}

void TWin32WidgetSet::ShowForm(TForm& form) {
    EnsureInit();
    if (!form.Peer) {
        auto peer = std::make_shared<TFormPeer>();
        peer->Form = &form;
        const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
        // The form's size is the area of the menu bar and the client area together.
        RECT r{0, 0, form.Width, form.Height};
        ::AdjustWindowRectEx(&r, style, FALSE, 0);
        HWND w = ::CreateWindowExW(0, kFormClass, Wide(form.Caption()).c_str(), style, form.Left, form.Top, r.right - r.left,
                                   r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!w) throw Exception("Cannot create the form's window");
        peer->Wnd = w;
        form.Peer = peer;
        try {
            if (form.Menu) {
                HMENU bar = ::CreateMenu();
                BuildMenu(*peer, bar, *form.Menu);
                ::SetMenu(w, bar);
            }
            peer->Tooltip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w, nullptr, ::GetModuleHandleW(nullptr), nullptr);
            BuildControls(form, form, 0, 0);
            // The Tab key goes through the controls with WS_TABSTOP in the order
            // of their windows: that of the form's tab order.
            for (TWinControl* c : TabOrderList(form))
                if (PeerOf(*c) && PeerOf(*c)->Wnd)
                    ::SetWindowPos(PeerOf(*c)->Wnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        } catch (...) {
            DestroyForm(form);
            throw;
        }
        ::SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer.get()));
        RECT client;
        ::GetClientRect(w, &client);
        FormResized(form, client.right, client.bottom);
    }
    form.SetVisible(true);
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    ::ShowWindow(peer->Wnd, SW_SHOW);
    ::UpdateWindow(peer->Wnd);
    ControlChanged(form);
    if (form.ActiveControl && PeerOf(*form.ActiveControl) && PeerOf(*form.ActiveControl)->Wnd) {
        peer->FocusedControl = PeerOf(*form.ActiveControl)->Wnd;
        ::SetFocus(peer->FocusedControl);
    }
}

void TWin32WidgetSet::DestroyForm(TForm& form) {
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    std::vector<TControl*> controls = AllControls(form);
    if (peer && peer->Wnd) {
        // No handler may run for a form that is going away.
        ::SetWindowLongPtrW(peer->Wnd, GWLP_USERDATA, 0);
        for (TControl* c : controls)
            if (PeerOf(*c) && PeerOf(*c)->Wnd) ::SetWindowLongPtrW(PeerOf(*c)->Wnd, GWLP_USERDATA, 0);
        ::DestroyWindow(peer->Wnd);  // its children, menu and tool tips with it
    }
    for (TControl* c : controls) {
        if (PeerOf(*c) && PeerOf(*c)->Image) ::DeleteObject(PeerOf(*c)->Image);
        c->Peer.reset();
    }
    form.Peer.reset();
}

void TWin32WidgetSet::ApplyCursor(TForm& form) {
    // Takes effect at once when the mouse is over the form, not only at its next move.
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    POINT p;
    if (!peer || !::GetCursorPos(&p)) return;
    HWND under = ::WindowFromPoint(p);
    if (under != peer->Wnd && ::GetAncestor(under, GA_ROOT) != peer->Wnd) return;
    ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

void TWin32WidgetSet::ControlChanged(TControl& control) {
    TControlPeer* peer = PeerOf(control);
    if (!peer || !peer->Wnd) return;
    if (auto* form = dynamic_cast<TForm*>(&control)) {
        ::SetWindowTextW(peer->Wnd, Wide(form->Caption()).c_str());
        ApplyCursor(*form);
        if (!form->Visible()) ::ShowWindow(peer->Wnd, SW_HIDE);
        return;
    }
    bool shown = (::GetWindowLongPtrW(peer->Wnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (control.Visible() != shown) ::ShowWindow(peer->Wnd, control.Visible() ? SW_SHOWNA : SW_HIDE);
    if (auto* tb = dynamic_cast<TToolButton*>(&control))
        if (tb->Style == TToolButtonStyle::tbsCheck) ::InvalidateRect(peer->Wnd, nullptr, FALSE);
    if (dynamic_cast<TImage*>(&control)) ::InvalidateRect(peer->Wnd, nullptr, FALSE);
}

void TWin32WidgetSet::InvalidateCanvas(TForm& form, const TRect& r) {
    TControlPeer* peer = PeerOf(form);
    if (!peer || !peer->Wnd) return;
    RECT rc{r.Left, r.Top, r.Right, r.Bottom};
    ::InvalidateRect(peer->Wnd, &rc, FALSE);
}

void TWin32WidgetSet::UpdateControl(TControl& control) {
    TControlPeer* peer = PeerOf(control);
    if (!peer || !peer->Wnd) return;
    // The window and its children paint what is invalid now; what GDI holds back
    // of it goes to the screen.
    ::RedrawWindow(peer->Wnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::GdiFlush();
}

// The Tab key in a form moves the focus to its next control with WS_TABSTOP
// (Shift+Tab to the one before), as in a dialog. False when the key is not the
// form's.
bool NextTabStop(HWND target) {
    HWND root = target ? ::GetAncestor(target, GA_ROOT) : nullptr;
    if (!root || !FormOf(root)) return false;
    HWND focus = ::GetFocus();
    bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if (HWND next = ::GetNextDlgTabItem(root, focus && ::IsChild(root, focus) ? focus : nullptr, back)) ::SetFocus(next);
    return true;
}

void TWin32WidgetSet::RunLoop() {
    EnsureInit();
    MSG msg;
    while (!Application().Terminated()) {
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;  // WM_QUIT, or no queue
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && NextTabStop(msg.hwnd)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// ---------------------------------------------------------------- dialogs

bool TWin32WidgetSet::ExecuteDialog(TFileDialog& dialog) {
    EnsureInit();
    // "Name\0pattern;pattern\0...\0\0"
    std::wstring filter;
    std::vector<TFilterEntry> entries = ParseFilter(dialog.Filter);
    for (const TFilterEntry& e : entries) {
        std::string patterns;
        for (const std::string& p : e.Patterns) patterns += (patterns.empty() ? "" : ";") + p;
        filter += Wide(e.Name);
        filter += L'\0';
        filter += Wide(patterns);
        filter += L'\0';
    }
    filter += L'\0';
    std::wstring title = Wide(dialog.Title);
    // A name in a folder that is not there or cannot be listed is not proposed:
    // the dialog starts in a folder that can be listed (DialogStartFolder), as it
    // does without a name.
    std::wstring initial, initialFolder;
    if (!dialog.FileName.empty() && FolderOfNameExists(dialog.FileName)) initial = Wide(dialog.FileName);
    else initialFolder = Wide(DialogStartFolder(dialog.FileName));
    std::replace(initial.begin(), initial.end(), L'/', L'\\');
    std::replace(initialFolder.begin(), initialFolder.end(), L'/', L'\\');
    std::vector<wchar_t> file(32768, L'\0');
    std::copy_n(initial.begin(), std::min(initial.size(), file.size() - 1), file.begin());

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    if (TForm* main = Application().MainForm())
        if (TControlPeer* p = PeerOf(*main)) ofn.hwndOwner = p->Wnd;
    ofn.lpstrFilter = entries.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(std::max(dialog.FilterIndex, 1));  // 0 and 1 both name the first entry
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.c_str();
    if (!initialFolder.empty()) ofn.lpstrInitialDir = initialFolder.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    TFocusAcrossDialog focus;
    bool ok;
    if (dialog.IsSaveDialog()) {
        ofn.Flags |= OFN_OVERWRITEPROMPT;
        ok = ::GetSaveFileNameW(&ofn) != 0;
    } else {
        ofn.Flags |= OFN_FILEMUSTEXIST;
        ok = ::GetOpenFileNameW(&ofn) != 0;
    }
    if (ok) dialog.FileName = Utf8FileName(file.data());
    return ok;
}

TRawImageDescription TWin32WidgetSet::ScreenDescription() {
    TRawImageDescription d;
    HDC dc = ::GetDC(nullptr);
    d.BitsPerPixel = dc ? ::GetDeviceCaps(dc, BITSPIXEL) * ::GetDeviceCaps(dc, PLANES) : 32;
    if (dc) ::ReleaseDC(nullptr, dc);
    // Monochrome bitmaps of the system: rows padded to 16 bits, the first pixel
    // in the most significant bit.
    d.MaskBitsReversed = true;
    d.MaskWordAligned = true;
    // Pictures are painted from their pixels in the part shown: no side limit of
    // the system's own, only memory bounds them.
    return d;
}

// The system's message box takes the width of its text and buttons, never that
// of its title: a short message cut the title to "Lx...est". While a box runs, a
// hook catches the box's window as it is made and, once the box has laid itself
// out, widens it to show its title.
struct TMessageBoxHook {
    HHOOK Hook = nullptr;
    const wchar_t* Title = nullptr;
    WNDPROC BoxProc = nullptr;  // the box's own window procedure
};
thread_local TMessageBoxHook gMessageBoxHook;

// The width of a title bar that shows that title whole: its text in the
// system's caption font between the window's icon on the left and three caption
// buttons on the right (a window manager may show minimise and maximise beside
// close), within the window's frame. A window manager may centre the title over
// the whole bar (openbox does, under wine): the buttons' room is kept on both sides.
int TitleBarWidth(HWND w, const wchar_t* title) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return 0;
    HFONT font = ::CreateFontIndirectW(&metrics.lfCaptionFont);
    HDC dc = ::GetDC(w);
    if (!font || !dc) {
        if (font) ::DeleteObject(font);
        if (dc) ::ReleaseDC(w, dc);
        return 0;
    }
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE text{};
    ::GetTextExtentPoint32W(dc, title, static_cast<int>(std::wcslen(title)), &text);
    ::SelectObject(dc, old);
    ::ReleaseDC(w, dc);
    ::DeleteObject(font);
    // The text keeps some room from the buttons.
    const int side = std::max(3 * ::GetSystemMetrics(SM_CXSIZE), ::GetSystemMetrics(SM_CXSMICON)) +
                     2 * ::GetSystemMetrics(SM_CXEDGE);
    return text.cx + 2 * side + 2 * ::GetSystemMetrics(SM_CXFIXEDFRAME);
}

// Widens the box to its title, keeping it where it was centred and its buttons
// in its middle.
void FitMessageBoxToTitle(HWND box, const wchar_t* title) {
    RECT r;
    const int need = TitleBarWidth(box, title);
    if (!::GetWindowRect(box, &r) || need <= r.right - r.left) return;
    const int grow = need - (r.right - r.left);
    ::SetWindowPos(box, nullptr, r.left - grow / 2, r.top, need, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        ::GetClassNameW(child, cls, 16);
        if (::lstrcmpiW(cls, L"Button") != 0) continue;
        RECT c;
        ::GetWindowRect(child, &c);
        ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&c), 2);
        ::SetWindowPos(child, nullptr, c.left + grow / 2, c.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

LRESULT CALLBACK MessageBoxProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    TMessageBoxHook& hook = gMessageBoxHook;
    WNDPROC own = hook.BoxProc;
    const LRESULT result = ::CallWindowProcW(own, w, msg, wp, lp);
    if (msg == WM_INITDIALOG) {
        // The box has its size and the places of its controls now.
        if (hook.Title) FitMessageBoxToTitle(w, hook.Title);
        ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
    }
    return result;
}

LRESULT CALLBACK MessageBoxHookProc(int code, WPARAM wp, LPARAM lp) {
    TMessageBoxHook& hook = gMessageBoxHook;
    if (code == HCBT_CREATEWND && hook.Hook) {
        auto* w = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        ::GetClassNameW(w, cls, 16);
        if (std::wcscmp(cls, L"#32770") == 0) {
            // The first dialog made while the box runs is the box.
            ::UnhookWindowsHookEx(hook.Hook);
            hook.Hook = nullptr;
            hook.BoxProc = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MessageBoxProc)));
            if (!hook.BoxProc) hook.Title = nullptr;
        }
    }
    return ::CallNextHookEx(nullptr, code, wp, lp);
}

void TWin32WidgetSet::ReportException(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    HWND owner = nullptr;
    if (TForm* main = Application().MainForm())
        if (TControlPeer* p = PeerOf(*main)) owner = p->Wnd;
    static const wchar_t kTitle[] = L"LxBitmap Test";
    TFocusAcrossDialog focus;
    gMessageBoxHook.Title = kTitle;
    gMessageBoxHook.Hook = ::SetWindowsHookExW(WH_CBT, MessageBoxHookProc, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(owner, Wide(message).c_str(), kTitle, MB_OK | MB_ICONERROR);
    if (gMessageBoxHook.Hook) ::UnhookWindowsHookEx(gMessageBoxHook.Hook);
    gMessageBoxHook = TMessageBoxHook();
}

}  // namespace

TWidgetSet& WidgetSet() {
    static TWin32WidgetSet ws;
    return ws;
}

}  // namespace lx::widgets
