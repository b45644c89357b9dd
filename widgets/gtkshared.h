// What the GTK 2 and GTK 1.2 back ends share, compiled against the GTK of the one
// that includes it. Where the two GTKs name a call differently, the code takes a
// toolkit class T of the back end with these static members:
//   std::string Text(const std::string& utf8)      a text as the toolkit shows it
//   gulong Connect(GtkWidget*, TSignal<H> signal, H handler, gpointer data)
//   gulong ConnectAfter(GtkWidget*, TSignal<H> signal, H handler, gpointer data)
//   void DisconnectData(GtkWidget*, gpointer data)  every handler with that data
//   void Block(GtkWidget*, gulong handler), Unblock(GtkWidget*, gulong handler)
//   void UnrefCursor(GdkCursor*)
//   void PlaceWindow(GtkWidget* window, const TForm&)  size and place of a new form window
//   int ScreenDepth()                               bits per pixel of the pictures shown
//   void PaintNow(GtkWidget*)                       paints what of the widget waits to be painted
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "widgets/backend.h"
#include "widgets/widgets.h"

namespace lx::widgets::gtkshared {

// ---------------------------------------------------------------- signals

// A signal and the exact shape of its handlers: the instance, the signal's own
// parameters, the data given when it was connected. GTK calls a handler through a
// cast, whatever it was declared to take, so the back ends connect only through
// their Connect, which takes a handler of the signal's shape and no other: one
// that reads parameters the signal does not pass does not compile.
template <class Handler>
struct TSignal {
    const char* Name;
};

// The handler type of a signal, as a parameter that does not take part in
// deduction (the handler must convert to it, not decide it).
template <class Handler>
struct THandlerOf {
    using Type = Handler;
};
template <class Handler>
using THandler = typename THandlerOf<Handler>::Type;

// The signals both back ends connect to (GLib takes '_' in names for '-').
inline constexpr TSignal<void (*)(GtkObject*, gpointer)> sigDestroy{"destroy"};
inline constexpr TSignal<void (*)(GtkButton*, gpointer)> sigClicked{"clicked"};
inline constexpr TSignal<void (*)(GtkMenuItem*, gpointer)> sigActivate{"activate"};
inline constexpr TSignal<void (*)(GtkWidget*, GtkAllocation*, gpointer)> sigSizeAllocate{"size_allocate"};
inline constexpr TSignal<gint (*)(GtkWidget*, GdkEvent*, gpointer)> sigDeleteEvent{"delete_event"};
inline constexpr TSignal<gint (*)(GtkWidget*, GdkEventExpose*, gpointer)> sigExposeEvent{"expose_event"};
inline constexpr TSignal<gint (*)(GtkWidget*, GdkEventButton*, gpointer)> sigButtonReleaseEvent{"button_release_event"};
inline constexpr TSignal<gint (*)(GtkWidget*, GdkEventKey*, gpointer)> sigKeyPressEvent{"key_press_event"};

struct TWidgetPeer {
    virtual ~TWidgetPeer() = default;
    GtkWidget* Widget = nullptr;
    gulong ClickHandler = 0;
};

struct TFormPeer : TWidgetPeer {
    GtkWidget* Client = nullptr;  // the fixed of the client area
    GtkWidget* Canvas = nullptr;  // what shows the form canvas (the client area or a drawing area on it)
    GtkWidget* MenuBar = nullptr;
    TForm* Form = nullptr;
};

inline TWidgetPeer* PeerOf(const TControl& c) { return static_cast<TWidgetPeer*>(c.Peer.get()); }
inline TFormPeer* FormPeerOf(const TForm& f) { return static_cast<TFormPeer*>(f.Peer.get()); }

// The main form's window, the parent of dialogs; null when it has none.
inline GtkWindow* MainWindow() {
    if (TForm* main = Application().MainForm())
        if (TFormPeer* p = FormPeerOf(*main))
            if (p->Widget) return GTK_WINDOW(p->Widget);
    return nullptr;
}

// GdkRGB's 32-bit pixels are the bytes red, green, blue and one unused: a colour of
// the layer (0x00BBGGRR) as it lies in memory on this machine. Rows of the layer's
// colours go to gdk_draw_rgb_32_image as they are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the layer's colours are GdkRGB's 32-bit pixels");

// Draws the rectangle (x, y, width, height) of rows of the layer's colours at the
// same place of target; pixels is that rectangle's top-left pixel, stride the
// colours from one row to the next.
inline void DrawRows(GdkDrawable* target, GdkGC* gc, int x, int y, int width, int height, const TWColor* pixels,
                     size_t stride) {
    gdk_draw_rgb_32_image(target, gc, x, y, width, height, GDK_RGB_DITHER_NONE,
                          reinterpret_cast<guchar*>(const_cast<TWColor*>(pixels)), static_cast<gint>(stride * 4));
}

// Draws the part r of the form canvas at the same place of w's window.
inline void DrawCanvasArea(GtkWidget* w, const TCanvas& c, const GdkRectangle& r) {
    int x1 = std::max<int>(r.x, 0), y1 = std::max<int>(r.y, 0);
    int x2 = std::min(r.x + r.width, c.Width()), y2 = std::min(r.y + r.height, c.Height());
    if (x1 >= x2 || y1 >= y2) return;
    const size_t stride = static_cast<size_t>(c.Width());
    DrawRows(w->window, w->style->fg_gc[GTK_STATE_NORMAL], x1, y1, x2 - x1, y2 - y1,
             c.Pixels().data() + static_cast<size_t>(y1) * stride + static_cast<size_t>(x1), stride);
}

inline GdkCursor* NewCursor(TCursor cursor) {
    return cursor == TCursor::crCross       ? gdk_cursor_new(GDK_CROSSHAIR)
           : cursor == TCursor::crHourGlass ? gdk_cursor_new(GDK_WATCH)
                                            : nullptr;
}

// ---------------------------------------------------------------- callbacks

inline gint OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Guard([&] { static_cast<TForm*>(data)->Close(); });
    return TRUE;
}

inline void OnDestroyed(GtkObject*, gpointer data) {
    // Also reached when the window is destroyed from outside (a window
    // manager's or xdotool's close): the form closes with it.
    auto* peer = static_cast<TFormPeer*>(data);
    peer->Widget = nullptr;
    peer->Client = nullptr;
    peer->Canvas = nullptr;
    peer->MenuBar = nullptr;
    // A handler still running in a nested loop (a dialog) must not reach the
    // destroyed child widgets afterwards.
    DropControlPeers(*peer->Form);
    Guard([&] { peer->Form->Close(); });
}

inline gint OnImageRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    Guard([&] {
        TMouseButton b = e->button == 3 ? TMouseButton::mbRight : e->button == 2 ? TMouseButton::mbMiddle : TMouseButton::mbLeft;
        // Floor, so that a release just left of the control stays negative.
        static_cast<TImage*>(data)->MouseUp(b, static_cast<int>(std::floor(e->x)), static_cast<int>(std::floor(e->y)));
    });
    return TRUE;
}

inline void OnToolButtonClicked(GtkButton*, gpointer data) {
    Guard([&] { static_cast<TToolButton*>(data)->Click(); });
}

inline void OnButtonClicked(GtkButton*, gpointer data) {
    Guard([&] { static_cast<TButton*>(data)->Click(); });
}

inline void OnMenuActivate(GtkMenuItem*, gpointer data) {
    Guard([&] { static_cast<TMenuItem*>(data)->Click(); });
}

// ---------------------------------------------------------------- building

template <class T>
void BuildMenu(GtkWidget* shell, TMenuItem& item) {
    for (const auto& child : item.Items()) {
        GtkWidget* mi = gtk_menu_item_new_with_label(T::Text(child->GetCaption()).c_str());
        gtk_widget_set_sensitive(mi, child->Enabled());
        if (!child->Items().empty()) {
            GtkWidget* sub = gtk_menu_new();
            BuildMenu<T>(sub, *child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
        } else {
            T::Connect(mi, sigActivate, OnMenuActivate, child.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), mi);
    }
}

// ---------------------------------------------------------------- keyboard focus

// The widgets the Tab key stops at, in order (those of controls built on the client area).
inline std::vector<GtkWidget*> FocusChainWidgets(const TForm& form) {
    std::vector<GtkWidget*> widgets;
    for (TWinControl* c : FocusChain(form))
        if (TWidgetPeer* p = PeerOf(*c))
            if (p->Widget) widgets.push_back(p->Widget);
    return widgets;
}

// A control drawn on its parent (a tool button, a picture) never takes the focus.
inline void RefuseFocus(const TControl& c, GtkWidget* w) {
    if (!dynamic_cast<const TWinControl*>(&c)) GTK_WIDGET_UNSET_FLAGS(w, GTK_CAN_FOCUS);
}

// ---------------------------------------------------------------- changes

// Shows a change of the form or of a control on its widget; the image control's
// picture is the back end's own business. False when the control has no widget.
template <class T>
bool ApplyChange(TControl& control) {
    TWidgetPeer* peer = PeerOf(control);
    if (!peer || !peer->Widget) return false;
    if (auto* form = dynamic_cast<TForm*>(&control)) {
        gtk_window_set_title(GTK_WINDOW(peer->Widget), T::Text(form->Caption()).c_str());
        if (peer->Widget->window) {
            // The children without a cursor of their own show their parent's.
            GdkCursor* cur = NewCursor(form->Cursor());
            gdk_window_set_cursor(peer->Widget->window, cur);
            if (cur) T::UnrefCursor(cur);
            // At once: the busy cursor is set before work that keeps the loop away.
            gdk_flush();
        }
        if (!form->Visible()) gtk_widget_hide(peer->Widget);
        return true;
    }
    if (control.Visible()) gtk_widget_show(peer->Widget);
    else gtk_widget_hide(peer->Widget);
    if (auto* tb = dynamic_cast<TToolButton*>(&control)) {
        if (GTK_IS_TOGGLE_BUTTON(peer->Widget) &&
            static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(peer->Widget))) != tb->Down()) {
            // State from code: the click handler must not run.
            T::Block(peer->Widget, peer->ClickHandler);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(peer->Widget), tb->Down());
            T::Unblock(peer->Widget, peer->ClickHandler);
        }
    }
    return true;
}

// Drops the form's window and every peer.
template <class T>
void DestroyFormWindow(TForm& form) {
    TFormPeer* peer = FormPeerOf(form);
    if (peer && peer->Widget) {
        GtkWidget* w = peer->Widget;
        T::DisconnectData(w, &form);
        T::DisconnectData(w, peer);
        gtk_widget_destroy(w);
    }
    DropControlPeers(form);
    form.Peer.reset();
}

// ---------------------------------------------------------------- the widget set

// What the two GTK back ends run alike; each adds the rest.
template <class T>
class TGtkWidgetSet : public TWidgetSet {
public:
    void ShowForm(TForm& form) override {
        EnsureInit();
        if (!form.Peer) {
            BuildForm(form);
            if (form.ActiveControl && PeerOf(*form.ActiveControl)) gtk_widget_grab_focus(PeerOf(*form.ActiveControl)->Widget);
        }
        form.SetVisible(true);
        ControlChanged(form);
        if (GtkWidget* w = FormPeerOf(form)->Widget) gtk_widget_show(w);
    }
    void DestroyForm(TForm& form) override { DestroyFormWindow<T>(form); }
    void ControlChanged(TControl& control) override {
        if (!ApplyChange<T>(control)) return;
        if (auto* image = dynamic_cast<TImage*>(&control)) ImageChanged(*image, *PeerOf(*image));
    }
    void UpdateControl(TControl& control) override {
        TWidgetPeer* peer = PeerOf(control);
        if (!peer || !peer->Widget || !GTK_WIDGET_DRAWABLE(peer->Widget)) return;
        T::PaintNow(peer->Widget);
        // On the screen, not only sent: the X server has drawn it.
        gdk_flush();
    }
    void InvalidateCanvas(TForm& form, const TRect& r) override {
        TFormPeer* peer = FormPeerOf(form);
        if (!peer || !peer->Canvas) return;
        gtk_widget_queue_draw_area(peer->Canvas, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    }
    void RunLoop() override {
        EnsureInit();
        while (!Application().Terminated()) gtk_main_iteration();
    }
    // Terminate is only called on the GUI thread, from an event: the loop sees it
    // when that event's iteration returns.
    void QuitLoop() override {}
    TRawImageDescription ScreenDescription() override {
        EnsureInit();
        TRawImageDescription d;
        int depth = T::ScreenDepth();
        d.BitsPerPixel = depth >= 24 ? 32 : depth;
        // GDK takes 1-bit data as X bitmaps: byte rows, the first pixel in bit 0.
        d.MaskBitsReversed = false;
        d.MaskWordAligned = false;
        // X drawables (the masks GTK 1.2 puts on the server among them) have at
        // most 32767 pixels a side.
        d.MaxSide = 32767;
        return d;
    }

protected:
    // Opens the display once; raises an exception when it cannot.
    virtual void EnsureInit() = 0;
    // Makes the native window of the form and its controls.
    virtual void BuildForm(TForm& form) = 0;
    // The image control's picture changed.
    virtual void ImageChanged(TImage& image, TWidgetPeer& peer) = 0;

    // A new window for the form, closing it closes the form; its menu bar on top
    // of the box returned, where the client area goes below it.
    GtkWidget* NewFormWindow(TForm& form, TFormPeer& peer) {
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        peer.Widget = win;
        peer.Form = &form;
        gtk_window_set_title(GTK_WINDOW(win), T::Text(form.Caption()).c_str());
        T::PlaceWindow(win, form);
        T::Connect(win, sigDeleteEvent, OnDelete, &form);
        T::Connect(win, sigDestroy, OnDestroyed, &peer);
        GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
        gtk_container_add(GTK_CONTAINER(win), vbox);
        if (form.Menu) {
            GtkWidget* bar = gtk_menu_bar_new();
            BuildMenu<T>(bar, *form.Menu);
            gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);
            gtk_widget_show_all(bar);
            peer.MenuBar = bar;
        }
        return vbox;
    }

    bool FInitialised = false;
};

}  // namespace lx::widgets::gtkshared
