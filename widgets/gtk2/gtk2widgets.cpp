// The GTK 2 back end of the widget layer.
//
// The form is a GtkWindow holding a menu bar above a client area (a GtkFixed with
// a window of its own). The client area shows the form canvas; the tool bar's
// buttons and the image control sit on it at their positions. No C++ exception
// leaves a GTK callback: every callback runs through Guard.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "widgets/widgets.h"

namespace lx::widgets {

namespace {

template <class F>
void Guard(F&& f) {
    try {
        f();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

struct TWidgetPeer {
    GtkWidget* Widget = nullptr;
    gulong ClickHandler = 0;
};

struct TFormPeer : TWidgetPeer {
    GtkWidget* Client = nullptr;
    TForm* Form = nullptr;
};

TWidgetPeer* PeerOf(TControl& c) { return static_cast<TWidgetPeer*>(c.Peer.get()); }

// Rows of RGB bytes for gdk_draw_rgb_image.
void PutRgb(std::vector<guchar>& rgb, size_t at, TWColor c) {
    rgb[at] = static_cast<guchar>(c & 0xFF);
    rgb[at + 1] = static_cast<guchar>((c >> 8) & 0xFF);
    rgb[at + 2] = static_cast<guchar>((c >> 16) & 0xFF);
}

GdkColor ToGdk(TWColor c) {
    GdkColor g;
    g.pixel = 0;
    g.red = static_cast<guint16>((c & 0xFF) * 257);
    g.green = static_cast<guint16>(((c >> 8) & 0xFF) * 257);
    g.blue = static_cast<guint16>(((c >> 16) & 0xFF) * 257);
    return g;
}

GdkPixbuf* PixbufOf(const TBitmap& b) {
    if (b.Empty()) return nullptr;
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, b.Width(), b.Height());
    guchar* px = gdk_pixbuf_get_pixels(p);
    int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            guchar* q = px + y * stride + x * 4;
            TWColor c = b.GetPixel(x, y);
            q[0] = c & 0xFF;
            q[1] = (c >> 8) & 0xFF;
            q[2] = (c >> 16) & 0xFF;
            q[3] = b.Shown(x, y) ? 255 : 0;
        }
    return p;
}

// The dialog patterns in any letter case: "*.jpg" matches "A.JPG" too.
std::string AnyCase(const std::string& pattern) {
    std::string r;
    for (char ch : pattern) {
        if (g_ascii_isalpha(ch)) {
            r += '[';
            r += g_ascii_tolower(ch);
            r += g_ascii_toupper(ch);
            r += ']';
        } else {
            r += ch;
        }
    }
    return r;
}

class TGtk2WidgetSet : public TWidgetSet {
public:
    void ShowForm(TForm& form) override;
    void DestroyForm(TForm& form) override;
    void ControlChanged(TControl& control) override;
    void InvalidateCanvas(TForm& form, const TRect& r) override;
    void RunLoop() override {
        EnsureInit();
        while (!Application().Terminated()) gtk_main_iteration();
    }
    // Terminate is only called on the GUI thread, from an event: the loop sees it
    // when that event's iteration returns.
    void QuitLoop() override {}
    void WakeMainThread() override { g_idle_add(&TGtk2WidgetSet::ServiceSynchronize, nullptr); }
    bool ExecuteDialog(TFileDialog& dialog) override;
    TRawImageDescription ScreenDescription() override;
    void ReportException(const std::string& message) override;

private:
    void EnsureInit() {
        if (FInitialised) return;
        int argc = 0;
        if (!gtk_init_check(&argc, nullptr))
            throw Exception("Cannot open the display (is DISPLAY set?): GTK 2 could not be initialised");
        FInitialised = true;
    }
    void BuildMenu(GtkWidget* bar, TMenuItem& item);
    void BuildControls(TForm& form, TControl& parent, int dx, int dy);

    static gboolean ServiceSynchronize(gpointer) {
        Guard([] { Application().CheckSynchronize(0); });
        return FALSE;
    }

    bool FInitialised = false;
};

// The controls' peers point into the form's window: they go with it.
void DropControlPeers(TForm& form) {
    std::vector<TControl*> all(form.Controls().begin(), form.Controls().end());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i]->Peer.reset();
        all.insert(all.end(), all[i]->Controls().begin(), all[i]->Controls().end());
    }
}

// ---------------------------------------------------------------- callbacks

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Guard([&] { static_cast<TForm*>(data)->Close(); });
    return TRUE;
}

void OnDestroyed(GtkWidget*, gpointer data) {
    // Also reached when the window is destroyed from outside (a window
    // manager's or xdotool's close): the form closes with it.
    auto* peer = static_cast<TFormPeer*>(data);
    peer->Widget = nullptr;
    peer->Client = nullptr;
    // A handler still running in a nested loop (a dialog) must not reach the
    // destroyed child widgets afterwards.
    DropControlPeers(*peer->Form);
    Guard([&] { peer->Form->Close(); });
}

gboolean OnClientExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] {
        TCanvas& c = static_cast<TForm*>(data)->Canvas();
        GdkRectangle r = e->area;
        int x1 = std::max(r.x, 0), y1 = std::max(r.y, 0);
        int x2 = std::min(r.x + r.width, c.Width()), y2 = std::min(r.y + r.height, c.Height());
        if (x1 >= x2 || y1 >= y2) return;
        std::vector<guchar> rgb(static_cast<size_t>(x2 - x1) * (y2 - y1) * 3);
        size_t at = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x, at += 3) PutRgb(rgb, at, c.GetPixel(x, y));
        gdk_draw_rgb_image(w->window, w->style->fg_gc[GTK_STATE_NORMAL], x1, y1, x2 - x1, y2 - y1, GDK_RGB_DITHER_NONE,
                           rgb.data(), (x2 - x1) * 3);
    });
    return FALSE;  // the children draw themselves on top
}

// The client area asks for no room of its own: the window shrinks to any size the
// window manager allows (the menu bar's), cutting the controls at its edges, and
// grows again. (Asking for the room of the controls aligned to it would make the
// client size of the moment the window's minimum.)
void OnClientRequest(GtkWidget*, GtkRequisition* r, gpointer) {
    r->width = 1;
    r->height = 1;
}

void OnClientAllocate(GtkWidget*, GtkAllocation* a, gpointer data) {
    Guard([&] {
        auto* form = static_cast<TForm*>(data);
        if (a->width != form->ClientWidth() || a->height != form->ClientHeight()) form->SetClientSize(a->width, a->height);
        // The fixed gives its children the size they ask for; those aligned to the
        // client area ask for nothing and are given the room from their place to the
        // client area's edges here (in the fixed's own window).
        for (TControl* c : form->Controls()) {
            TWidgetPeer* peer = PeerOf(*c);
            if (c->Align != TAlign::alClient || !peer || !GTK_WIDGET_VISIBLE(peer->Widget)) continue;
            GtkAllocation ca;
            ca.x = c->Left;
            ca.y = c->Top;
            ca.width = std::max(c->Width, 1);
            ca.height = std::max(c->Height, 1);
            gtk_widget_size_allocate(peer->Widget, &ca);
        }
    });
}

gboolean OnImageExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] {
        auto* img = static_cast<TImage*>(data);
        GdkRectangle r = e->area;
        if (r.width <= 0 || r.height <= 0) return;
        std::vector<guchar> rgb(static_cast<size_t>(r.width) * r.height * 3);
        size_t at = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x, at += 3)
                PutRgb(rgb, at, img->Picture.Shown(x, y) ? img->Picture.GetPixel(x, y) : clFormBackground);
        gdk_draw_rgb_image(w->window, w->style->fg_gc[GTK_STATE_NORMAL], r.x, r.y, r.width, r.height, GDK_RGB_DITHER_NONE,
                           rgb.data(), r.width * 3);
    });
    return TRUE;
}

gboolean OnImageRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
    Guard([&] {
        TMouseButton b = e->button == 3 ? TMouseButton::mbRight : e->button == 2 ? TMouseButton::mbMiddle : TMouseButton::mbLeft;
        // Floor, so that a release just left of the control stays negative.
        static_cast<TImage*>(data)->MouseUp(b, static_cast<int>(std::floor(e->x)), static_cast<int>(std::floor(e->y)));
    });
    return TRUE;
}

void OnToolButtonClicked(GtkWidget*, gpointer data) {
    Guard([&] { static_cast<TToolButton*>(data)->Click(); });
}

void OnButtonClicked(GtkWidget*, gpointer data) {
    Guard([&] { static_cast<TButton*>(data)->Click(); });
}

void OnMenuActivate(GtkWidget*, gpointer data) {
    Guard([&] { static_cast<TMenuItem*>(data)->Click(); });
}

// ---------------------------------------------------------------- building

void TGtk2WidgetSet::BuildMenu(GtkWidget* shell, TMenuItem& item) {
    for (const auto& child : item.Items()) {
        GtkWidget* mi = gtk_menu_item_new_with_label(child->GetCaption().c_str());
        gtk_widget_set_sensitive(mi, child->Enabled());
        if (!child->Items().empty()) {
            GtkWidget* sub = gtk_menu_new();
            BuildMenu(sub, *child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
        } else {
            g_signal_connect(mi, "activate", G_CALLBACK(OnMenuActivate), child.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), mi);
    }
}

void TGtk2WidgetSet::BuildControls(TForm& form, TControl& parent, int dx, int dy) {
    auto* fp = static_cast<TFormPeer*>(form.Peer.get());
    GtkFixed* fixed = GTK_FIXED(fp->Client);
    for (TControl* c : parent.Controls()) {
        auto peer = std::make_shared<TWidgetPeer>();
        GtkWidget* w = nullptr;
        if (auto* bar = dynamic_cast<TToolBar*>(c)) {
            BuildControls(form, *bar, dx + bar->Left, dy + bar->Top);
            continue;
        } else if (auto* tb = dynamic_cast<TToolButton*>(c)) {
            w = tb->Style == TToolButtonStyle::tbsCheck ? gtk_toggle_button_new() : gtk_button_new();
            auto* owner = dynamic_cast<TToolBar*>(&parent);
            if (owner && owner->Images && tb->ImageIndex >= 0 && tb->ImageIndex < owner->Images->Count()) {
                GdkPixbuf* icon = PixbufOf(owner->Images->Get(tb->ImageIndex));
                if (icon) {
                    gtk_button_set_image(GTK_BUTTON(w), gtk_image_new_from_pixbuf(icon));
                    g_object_unref(icon);
                }
            } else {
                gtk_button_set_label(GTK_BUTTON(w), tb->Caption.c_str());
            }
            gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
            if (tb->Style == TToolButtonStyle::tbsCheck) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), tb->Down());
            peer->ClickHandler = g_signal_connect(w, "clicked", G_CALLBACK(OnToolButtonClicked), tb);
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            w = gtk_button_new_with_label(b->Caption.c_str());
            g_signal_connect(w, "clicked", G_CALLBACK(OnButtonClicked), b);
        } else if (auto* img = dynamic_cast<TImage*>(c)) {
            w = gtk_drawing_area_new();
            gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            g_signal_connect(w, "expose-event", G_CALLBACK(OnImageExpose), img);
            g_signal_connect(w, "button-release-event", G_CALLBACK(OnImageRelease), img);
        } else {
            continue;
        }
        bool ownHint = !c->ParentShowHint ? c->ShowHint : true;
        if (!c->Hint.empty() && ownHint) gtk_widget_set_tooltip_text(w, c->Hint.c_str());
        if (c->Align == TAlign::alClient) gtk_widget_set_size_request(w, 1, 1);  // sized by OnClientAllocate
        else gtk_widget_set_size_request(w, std::max(c->Width, 1), std::max(c->Height, 1));
        gtk_fixed_put(fixed, w, dx + c->Left, dy + c->Top);
        if (c->Visible()) gtk_widget_show(w);
        peer->Widget = w;
        c->Peer = peer;
    }
}

void TGtk2WidgetSet::ShowForm(TForm& form) {
    EnsureInit();
    if (!form.Peer) {
        auto peer = std::make_shared<TFormPeer>();
        form.Peer = peer;
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        peer->Widget = win;
        peer->Form = &form;
        gtk_window_set_title(GTK_WINDOW(win), form.Caption().c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), form.Width, form.Height);
        gtk_window_move(GTK_WINDOW(win), form.Left, form.Top);
        g_signal_connect(win, "delete-event", G_CALLBACK(OnDelete), &form);
        g_signal_connect(win, "destroy", G_CALLBACK(OnDestroyed), peer.get());
        GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
        gtk_container_add(GTK_CONTAINER(win), vbox);
        if (form.Menu) {
            GtkWidget* bar = gtk_menu_bar_new();
            BuildMenu(bar, *form.Menu);
            gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);
        }
        GtkWidget* client = gtk_fixed_new();
        gtk_fixed_set_has_window(GTK_FIXED(client), TRUE);
        GdkColor bg = ToGdk(clFormBackground);
        gtk_widget_modify_bg(client, GTK_STATE_NORMAL, &bg);
        gtk_box_pack_start(GTK_BOX(vbox), client, TRUE, TRUE, 0);
        peer->Client = client;
        g_signal_connect(client, "expose-event", G_CALLBACK(OnClientExpose), &form);
        g_signal_connect_after(client, "size-request", G_CALLBACK(OnClientRequest), nullptr);
        g_signal_connect(client, "size-allocate", G_CALLBACK(OnClientAllocate), &form);
        BuildControls(form, form, 0, 0);
        gtk_widget_show(vbox);
        gtk_widget_show_all(vbox);
        for (TControl* c : form.Controls())  // show_all showed the hidden ones too
            if (PeerOf(*c) && !c->Visible()) gtk_widget_hide(PeerOf(*c)->Widget);
        if (form.ActiveControl && PeerOf(*form.ActiveControl)) gtk_widget_grab_focus(PeerOf(*form.ActiveControl)->Widget);
    }
    form.SetVisible(true);
    ControlChanged(form);
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (peer->Widget) gtk_widget_show(peer->Widget);
}

void TGtk2WidgetSet::DestroyForm(TForm& form) {
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (peer && peer->Widget) {
        GtkWidget* w = peer->Widget;
        g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &form);
        g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, peer);
        gtk_widget_destroy(w);
    }
    DropControlPeers(form);
    form.Peer.reset();
}

void TGtk2WidgetSet::ControlChanged(TControl& control) {
    TWidgetPeer* peer = PeerOf(control);
    if (!peer || !peer->Widget) return;
    if (auto* form = dynamic_cast<TForm*>(&control)) {
        gtk_window_set_title(GTK_WINDOW(peer->Widget), form->Caption().c_str());
        if (peer->Widget->window) {
            GdkCursor* cur = form->Cursor() == TCursor::crCross       ? gdk_cursor_new(GDK_CROSSHAIR)
                             : form->Cursor() == TCursor::crHourGlass ? gdk_cursor_new(GDK_WATCH)
                                                                      : nullptr;
            gdk_window_set_cursor(peer->Widget->window, cur);
            if (cur) gdk_cursor_unref(cur);
            // At once: the busy cursor is set before work that keeps the loop away.
            gdk_flush();
        }
        if (!form->Visible()) gtk_widget_hide(peer->Widget);
        return;
    }
    if (control.Visible()) gtk_widget_show(peer->Widget);
    else gtk_widget_hide(peer->Widget);
    if (auto* tb = dynamic_cast<TToolButton*>(&control)) {
        if (GTK_IS_TOGGLE_BUTTON(peer->Widget) &&
            static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(peer->Widget))) != tb->Down()) {
            // State from code: the click handler must not run.
            g_signal_handler_block(peer->Widget, peer->ClickHandler);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(peer->Widget), tb->Down());
            g_signal_handler_unblock(peer->Widget, peer->ClickHandler);
        }
    }
    if (dynamic_cast<TImage*>(&control)) gtk_widget_queue_draw(peer->Widget);
}

void TGtk2WidgetSet::InvalidateCanvas(TForm& form, const TRect& r) {
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (!peer || !peer->Client) return;
    gtk_widget_queue_draw_area(peer->Client, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

bool TGtk2WidgetSet::ExecuteDialog(TFileDialog& dialog) {
    EnsureInit();
    bool save = dialog.IsSaveDialog();
    GtkWindow* parent = nullptr;
    if (TForm* main = Application().MainForm())
        if (auto* p = static_cast<TFormPeer*>(main->Peer.get())) parent = p->Widget ? GTK_WINDOW(p->Widget) : nullptr;
    GtkWidget* d = gtk_file_chooser_dialog_new(dialog.Title.c_str(), parent,
                                               save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN,
                                               GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::vector<TFilterEntry> entries = ParseFilter(dialog.Filter);
    for (size_t i = 0; i < entries.size(); ++i) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, entries[i].Name.c_str());
        for (const std::string& p : entries[i].Patterns) gtk_file_filter_add_pattern(f, AnyCase(p).c_str());
        gtk_file_chooser_add_filter(fc, f);
        if (static_cast<int>(i) == std::max(dialog.FilterIndex - 1, 0)) gtk_file_chooser_set_filter(fc, f);
    }
    if (!dialog.FileName.empty()) {
        if (save && !g_file_test(dialog.FileName.c_str(), G_FILE_TEST_EXISTS)) {
            gchar* dir = g_path_get_dirname(dialog.FileName.c_str());
            gchar* base = g_path_get_basename(dialog.FileName.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(fc, dialog.FileName.c_str());
        }
    }
    bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
        gchar* name = gtk_file_chooser_get_filename(fc);
        if (name) {
            dialog.FileName = name;
            g_free(name);
        } else {
            ok = false;
        }
    }
    gtk_widget_destroy(d);
    return ok;
}

TRawImageDescription TGtk2WidgetSet::ScreenDescription() {
    EnsureInit();
    TRawImageDescription d;
    int depth = gdk_visual_get_system()->depth;
    d.BitsPerPixel = depth >= 24 ? 32 : depth;
    // GDK takes 1-bit data in the XBM layout: byte rows, first pixel in bit 0.
    d.MaskBitsReversed = false;
    d.MaskWordAligned = false;
    return d;
}

void TGtk2WidgetSet::ReportException(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!FInitialised) return;
    GtkWindow* parent = nullptr;
    if (TForm* main = Application().MainForm())
        if (auto* p = static_cast<TFormPeer*>(main->Peer.get())) parent = p->Widget ? GTK_WINDOW(p->Widget) : nullptr;
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Error");
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

}  // namespace

TWidgetSet& WidgetSet() {
    static TGtk2WidgetSet ws;
    return ws;
}

}  // namespace lx::widgets
