// The GTK 1.2 back end of the widget layer.
//
// The form is a GtkWindow holding a menu bar above a client area, a GtkFixed. The
// form canvas is a drawing area that fills the client area, below everything else;
// the tool bar's buttons and the image control sit on the fixed at their positions.
// Pictures are server-side: the image control and the tool button's icon draw a
// GdkPixmap through a GdkBitmap mask.
//
// GTK 1.2 has no thread-safe way to wake its loop from another thread: a thread
// with a synchronised call writes a byte into a pipe whose reading end the loop
// watches through gdk_input_add; the loop then runs the waiting calls.
//
// No C++ exception leaves a GTK callback: every callback runs through Guard.
// Texts are UTF-8 in the layer and Latin-1 for GTK 1.2 (its fonts and window
// titles in the C locale); file names pass unchanged.
#include <gtk/gtk.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "widgets/gtk1/gtk1filter.h"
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

// UTF-8 to Latin-1; what Latin-1 cannot show becomes '?'.
std::string Latin1(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            r += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            r += cp < 0x100 ? static_cast<char>(cp) : '?';
            i += 2;
        } else {
            r += '?';
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return r;
}

guint32 Rgb(TWColor c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Rows of RGB bytes for gdk_draw_rgb_image.
void PutRgb(std::vector<guchar>& rgb, size_t at, TWColor c) {
    rgb[at] = static_cast<guchar>(c & 0xFF);
    rgb[at + 1] = static_cast<guchar>((c >> 8) & 0xFF);
    rgb[at + 2] = static_cast<guchar>((c >> 16) & 0xFF);
}

// A bitmap on the X server: the picture and, when it has one, its mask.
struct TServerPicture {
    GdkPixmap* Pixmap = nullptr;
    GdkBitmap* Mask = nullptr;
    int Width = 0, Height = 0;
    const void* Source = nullptr;  // the handles it was made from
    const void* SourceMask = nullptr;

    TServerPicture() = default;
    TServerPicture(const TServerPicture&) = delete;
    TServerPicture& operator=(const TServerPicture&) = delete;
    ~TServerPicture() { Clear(); }

    void Clear() {
        if (Pixmap) gdk_pixmap_unref(Pixmap);
        if (Mask) gdk_bitmap_unref(Mask);
        Pixmap = nullptr;
        Mask = nullptr;
        Width = Height = 0;
        Source = SourceMask = nullptr;
    }

    // Makes the pixmap and the mask of b, unless they are made already.
    void Take(const TBitmap& b) {
        if (b.Handle().get() == Source && b.MaskHandle().get() == SourceMask && (Pixmap || b.Empty())) return;
        Clear();
        Source = b.Handle().get();
        SourceMask = b.MaskHandle().get();
        if (b.Empty()) return;
        Width = b.Width();
        Height = b.Height();
        Pixmap = gdk_pixmap_new(nullptr, Width, Height, gdk_rgb_get_visual()->depth);
        std::vector<guchar> rgb(static_cast<size_t>(Width) * Height * 3);
        size_t at = 0;
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x, at += 3) PutRgb(rgb, at, b.GetPixel(x, y));
        GdkGC* gc = gdk_gc_new(Pixmap);
        gdk_draw_rgb_image(Pixmap, gc, 0, 0, Width, Height, GDK_RGB_DITHER_NONE, rgb.data(), Width * 3);
        gdk_gc_unref(gc);
        if (b.MaskHandle()) {
            // X bitmaps: rows padded to a byte, the first pixel in the lowest bit.
            size_t rowBytes = (static_cast<size_t>(Width) + 7) / 8;
            std::vector<gchar> bits(rowBytes * Height, 0);
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x)
                    if (b.Shown(x, y)) bits[y * rowBytes + x / 8] |= static_cast<gchar>(1 << (x & 7));
            Mask = gdk_bitmap_create_from_data(nullptr, bits.data(), Width, Height);
        }
    }

    // Draws the part (x, y, w, h) of the picture at the same place of target.
    void Draw(GdkDrawable* target, GdkGC* gc, int x, int y, int w, int h) const {
        if (!Pixmap) return;
        int x2 = std::min(x + w, Width), y2 = std::min(y + h, Height);
        x = std::max(x, 0);
        y = std::max(y, 0);
        if (x >= x2 || y >= y2) return;
        if (Mask) {
            gdk_gc_set_clip_mask(gc, Mask);
            gdk_gc_set_clip_origin(gc, 0, 0);
        }
        gdk_draw_pixmap(target, gc, Pixmap, x, y, x, y, x2 - x, y2 - y);
        if (Mask) gdk_gc_set_clip_mask(gc, nullptr);
    }
};

struct TWidgetPeer {
    virtual ~TWidgetPeer() = default;
    GtkWidget* Widget = nullptr;
    guint ClickHandler = 0;
};

struct TImagePeer : TWidgetPeer {
    TServerPicture Picture;
    GdkGC* Gc = nullptr;
    ~TImagePeer() override {
        if (Gc) gdk_gc_unref(Gc);
    }
};

struct TToolButtonPeer : TWidgetPeer {
    TServerPicture Icon;
};

struct TFormPeer : TWidgetPeer {
    GtkWidget* Client = nullptr;  // the fixed
    GtkWidget* Canvas = nullptr;  // the drawing area of the form canvas
    TForm* Form = nullptr;
};

TWidgetPeer* PeerOf(TControl& c) { return static_cast<TWidgetPeer*>(c.Peer.get()); }

class TGtk1WidgetSet : public TWidgetSet {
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
    void WakeMainThread() override {
        int fd = FWakeWrite.load();
        if (fd < 0) return;
        // A full pipe already holds a wake-up that has not been read.
        while (write(fd, "w", 1) < 0 && errno == EINTR) {
        }
    }
    bool ExecuteDialog(TFileDialog& dialog) override;
    TRawImageDescription ScreenDescription() override;
    void ReportException(const std::string& message) override;

    GtkTooltips* Tooltips() {
        if (!FTooltips) FTooltips = gtk_tooltips_new();
        return FTooltips;
    }

private:
    void EnsureInit();
    void BuildMenu(GtkWidget* shell, TMenuItem& item);
    void BuildControls(TForm& form, TControl& parent, int dx, int dy);

    static void OnWake(gpointer, gint fd, GdkInputCondition) {
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        Guard([] { Application().CheckSynchronize(0); });
    }

    bool FInitialised = false;
    std::atomic<int> FWakeWrite{-1};
    GtkTooltips* FTooltips = nullptr;
};

void TGtk1WidgetSet::EnsureInit() {
    if (FInitialised) return;
    static char name[] = "lxbitmaptest-gtk1";
    static char* args[] = {name, nullptr};
    int argc = 1;
    char** argv = args;
    if (!gtk_init_check(&argc, &argv))
        throw Exception("Cannot open the display (is DISPLAY set?): GTK 1.2 could not be initialised");
    gdk_rgb_init();
    gtk_widget_set_default_colormap(gdk_rgb_get_cmap());
    gtk_widget_set_default_visual(gdk_rgb_get_visual());
    int fds[2];
    if (pipe(fds) != 0) throw Exception("Cannot create the pipe that wakes the event loop");
    for (int fd : fds) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gdk_input_add(fds[0], GDK_INPUT_READ, &TGtk1WidgetSet::OnWake, nullptr);
    FWakeWrite = fds[1];
    FInitialised = true;
    // A call queued before the loop ran finds its wake-up waiting.
    WakeMainThread();
}

// The controls' peers point into the form's window: they go with it.
void DropControlPeers(TForm& form) {
    std::vector<TControl*> all(form.Controls().begin(), form.Controls().end());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i]->Peer.reset();
        all.insert(all.end(), all[i]->Controls().begin(), all[i]->Controls().end());
    }
}

// ---------------------------------------------------------------- callbacks

gint OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    Guard([&] { static_cast<TForm*>(data)->Close(); });
    return TRUE;
}

void OnDestroyed(GtkWidget*, gpointer data) {
    // Also reached when the window is destroyed from outside: the form closes with it.
    auto* peer = static_cast<TFormPeer*>(data);
    peer->Widget = nullptr;
    peer->Client = nullptr;
    peer->Canvas = nullptr;
    // A handler still running in a nested loop (a dialog) must not reach the
    // destroyed child widgets afterwards.
    DropControlPeers(*peer->Form);
    Guard([&] { peer->Form->Close(); });
}

gint OnCanvasExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] {
        TCanvas& c = static_cast<TForm*>(data)->Canvas();
        GdkRectangle r = e->area;
        int x1 = std::max<int>(r.x, 0), y1 = std::max<int>(r.y, 0);
        int x2 = std::min(r.x + r.width, c.Width()), y2 = std::min(r.y + r.height, c.Height());
        if (x1 >= x2 || y1 >= y2) return;
        std::vector<guchar> rgb(static_cast<size_t>(x2 - x1) * (y2 - y1) * 3);
        size_t at = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x, at += 3) PutRgb(rgb, at, c.GetPixel(x, y));
        gdk_draw_rgb_image(w->window, w->style->fg_gc[GTK_STATE_NORMAL], x1, y1, x2 - x1, y2 - y1, GDK_RGB_DITHER_NONE,
                           rgb.data(), (x2 - x1) * 3);
    });
    return TRUE;
}

void OnClientAllocate(GtkWidget*, GtkAllocation* a, gpointer data) {
    Guard([&] {
        auto* form = static_cast<TForm*>(data);
        if (a->width == form->ClientWidth() && a->height == form->ClientHeight()) return;
        form->SetClientSize(a->width, a->height);
        auto* fp = static_cast<TFormPeer*>(form->Peer.get());
        if (fp && fp->Canvas) gtk_widget_set_usize(fp->Canvas, a->width, a->height);
        for (TControl* c : form->Controls())
            if (c->Align == TAlign::alClient && PeerOf(*c)) gtk_widget_set_usize(PeerOf(*c)->Widget, c->Width, c->Height);
    });
}

gint OnImageExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] {
        auto* img = static_cast<TImage*>(data);
        auto* peer = static_cast<TImagePeer*>(PeerOf(*img));
        if (!peer || !w->window) return;
        if (!peer->Gc) peer->Gc = gdk_gc_new(w->window);
        GdkRectangle r = e->area;
        // The form's colour where there is no picture or the mask hides it.
        gdk_rgb_gc_set_foreground(peer->Gc, Rgb(clFormBackground));
        gdk_draw_rectangle(w->window, peer->Gc, TRUE, r.x, r.y, r.width, r.height);
        peer->Picture.Take(img->Picture);
        peer->Picture.Draw(w->window, peer->Gc, r.x, r.y, r.width, r.height);
    });
    return TRUE;
}

gint OnImageRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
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

void TGtk1WidgetSet::BuildMenu(GtkWidget* shell, TMenuItem& item) {
    for (const auto& child : item.Items()) {
        GtkWidget* mi = gtk_menu_item_new_with_label(Latin1(child->GetCaption()).c_str());
        gtk_widget_set_sensitive(mi, child->Enabled());
        if (!child->Items().empty()) {
            GtkWidget* sub = gtk_menu_new();
            BuildMenu(sub, *child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
        } else {
            gtk_signal_connect(GTK_OBJECT(mi), "activate", GTK_SIGNAL_FUNC(OnMenuActivate), child.get());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), mi);
    }
}

void TGtk1WidgetSet::BuildControls(TForm& form, TControl& parent, int dx, int dy) {
    auto* fp = static_cast<TFormPeer*>(form.Peer.get());
    GtkFixed* fixed = GTK_FIXED(fp->Client);
    for (TControl* c : parent.Controls()) {
        std::shared_ptr<TWidgetPeer> peer;
        GtkWidget* w = nullptr;
        if (auto* bar = dynamic_cast<TToolBar*>(c)) {
            BuildControls(form, *bar, dx + bar->Left, dy + bar->Top);
            continue;
        } else if (auto* tb = dynamic_cast<TToolButton*>(c)) {
            auto tp = std::make_shared<TToolButtonPeer>();
            w = tb->Style == TToolButtonStyle::tbsCheck ? gtk_toggle_button_new() : gtk_button_new();
            auto* owner = dynamic_cast<TToolBar*>(&parent);
            if (owner && owner->Images && tb->ImageIndex >= 0 && tb->ImageIndex < owner->Images->Count()) {
                tp->Icon.Take(owner->Images->Get(tb->ImageIndex));
                if (tp->Icon.Pixmap) gtk_container_add(GTK_CONTAINER(w), gtk_pixmap_new(tp->Icon.Pixmap, tp->Icon.Mask));
            } else {
                gtk_container_add(GTK_CONTAINER(w), gtk_label_new(Latin1(tb->Caption).c_str()));
            }
            gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
            if (tb->Style == TToolButtonStyle::tbsCheck) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), tb->Down());
            tp->ClickHandler = gtk_signal_connect(GTK_OBJECT(w), "clicked", GTK_SIGNAL_FUNC(OnToolButtonClicked), tb);
            peer = tp;
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            peer = std::make_shared<TWidgetPeer>();
            w = gtk_button_new_with_label(Latin1(b->Caption).c_str());
            gtk_signal_connect(GTK_OBJECT(w), "clicked", GTK_SIGNAL_FUNC(OnButtonClicked), b);
        } else if (auto* img = dynamic_cast<TImage*>(c)) {
            peer = std::make_shared<TImagePeer>();
            w = gtk_drawing_area_new();
            gtk_widget_set_events(w, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            gtk_signal_connect(GTK_OBJECT(w), "expose_event", GTK_SIGNAL_FUNC(OnImageExpose), img);
            gtk_signal_connect(GTK_OBJECT(w), "button_release_event", GTK_SIGNAL_FUNC(OnImageRelease), img);
        } else {
            continue;
        }
        bool ownHint = !c->ParentShowHint ? c->ShowHint : true;
        if (!c->Hint.empty() && ownHint) gtk_tooltips_set_tip(Tooltips(), w, Latin1(c->Hint).c_str(), nullptr);
        gtk_widget_set_usize(w, std::max(c->Width, 1), std::max(c->Height, 1));
        gtk_fixed_put(fixed, w, static_cast<gint16>(dx + c->Left), static_cast<gint16>(dy + c->Top));
        if (c->Visible()) gtk_widget_show_all(w);
        peer->Widget = w;
        c->Peer = peer;
    }
}

void TGtk1WidgetSet::ShowForm(TForm& form) {
    EnsureInit();
    if (!form.Peer) {
        auto peer = std::make_shared<TFormPeer>();
        form.Peer = peer;
        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        peer->Widget = win;
        peer->Form = &form;
        gtk_window_set_title(GTK_WINDOW(win), Latin1(form.Caption()).c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), form.Width, form.Height);
        gtk_widget_set_uposition(win, form.Left, form.Top);
        gtk_window_set_policy(GTK_WINDOW(win), TRUE, TRUE, FALSE);
        gtk_signal_connect(GTK_OBJECT(win), "delete_event", GTK_SIGNAL_FUNC(OnDelete), &form);
        gtk_signal_connect(GTK_OBJECT(win), "destroy", GTK_SIGNAL_FUNC(OnDestroyed), peer.get());
        GtkWidget* vbox = gtk_vbox_new(FALSE, 0);
        gtk_container_add(GTK_CONTAINER(win), vbox);
        if (form.Menu) {
            GtkWidget* bar = gtk_menu_bar_new();
            BuildMenu(bar, *form.Menu);
            gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);
            gtk_widget_show_all(bar);
        }
        GtkWidget* client = gtk_fixed_new();
        gtk_box_pack_start(GTK_BOX(vbox), client, TRUE, TRUE, 0);
        peer->Client = client;
        gtk_signal_connect_after(GTK_OBJECT(client), "size_allocate", GTK_SIGNAL_FUNC(OnClientAllocate), &form);
        // The canvas first: the controls put later lie above it.
        GtkWidget* canvas = gtk_drawing_area_new();
        gtk_widget_set_events(canvas, GDK_EXPOSURE_MASK);
        gtk_widget_set_usize(canvas, std::max(form.ClientWidth(), 1), std::max(form.ClientHeight(), 1));
        gtk_signal_connect(GTK_OBJECT(canvas), "expose_event", GTK_SIGNAL_FUNC(OnCanvasExpose), &form);
        gtk_fixed_put(GTK_FIXED(client), canvas, 0, 0);
        gtk_widget_show(canvas);
        peer->Canvas = canvas;
        BuildControls(form, form, 0, 0);
        gtk_widget_show(client);
        gtk_widget_show(vbox);
        if (form.ActiveControl && PeerOf(*form.ActiveControl)) gtk_widget_grab_focus(PeerOf(*form.ActiveControl)->Widget);
    }
    form.SetVisible(true);
    ControlChanged(form);
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (peer->Widget) gtk_widget_show(peer->Widget);
}

void TGtk1WidgetSet::DestroyForm(TForm& form) {
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (peer && peer->Widget) {
        GtkWidget* w = peer->Widget;
        gtk_signal_disconnect_by_data(GTK_OBJECT(w), &form);
        gtk_signal_disconnect_by_data(GTK_OBJECT(w), peer);
        gtk_widget_destroy(w);
    }
    DropControlPeers(form);
    form.Peer.reset();
}

void TGtk1WidgetSet::ControlChanged(TControl& control) {
    TWidgetPeer* peer = PeerOf(control);
    if (!peer || !peer->Widget) return;
    if (auto* form = dynamic_cast<TForm*>(&control)) {
        gtk_window_set_title(GTK_WINDOW(peer->Widget), Latin1(form->Caption()).c_str());
        if (peer->Widget->window) {
            // The children without a cursor of their own show their parent's.
            GdkCursor* cur = form->Cursor() == TCursor::crCross ? gdk_cursor_new(GDK_CROSSHAIR) : nullptr;
            gdk_window_set_cursor(peer->Widget->window, cur);
            if (cur) gdk_cursor_destroy(cur);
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
            gtk_signal_handler_block(GTK_OBJECT(peer->Widget), peer->ClickHandler);
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(peer->Widget), tb->Down());
            gtk_signal_handler_unblock(GTK_OBJECT(peer->Widget), peer->ClickHandler);
        }
    }
    if (dynamic_cast<TImage*>(&control)) gtk_widget_queue_draw(peer->Widget);
}

void TGtk1WidgetSet::InvalidateCanvas(TForm& form, const TRect& r) {
    auto* peer = static_cast<TFormPeer*>(form.Peer.get());
    if (!peer || !peer->Canvas) return;
    gtk_widget_queue_draw_area(peer->Canvas, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// ---------------------------------------------------------------- dialogs

// A file selection run in a loop of its own until it is answered.
struct TFileSelectionRun {
    GtkFileSelection* Selection = nullptr;
    std::vector<TFilterEntry> Entries;
    std::vector<std::string> Patterns;  // of the chosen entry
    bool Done = false, Confirmed = false, Destroyed = false;
    // The file list as the last filtering left it.
    GList* FilteredRows = nullptr;
    int FilteredCount = -1;

    // GTK 1.2 lists every file of the folder: keep those of the chosen entry.
    void ApplyFilter() {
        if (Destroyed) return;
        GtkCList* list = GTK_CLIST(Selection->file_list);
        gtk_clist_freeze(list);
        for (int row = list->rows - 1; row >= 0; --row) {
            gchar* text = nullptr;
            if (gtk_clist_get_text(list, row, 0, &text) && text && !gtk1::MatchesAny(Patterns, text))
                gtk_clist_remove(list, row);
        }
        gtk_clist_thaw(list);
        FilteredRows = list->row_list;
        FilteredCount = list->rows;
    }

    // The file selection fills its list anew on several roads (the folder list,
    // completion with Tab, the history menu, its file operations), not all of
    // which tell: a list that is no longer the one filtered last is filtered again.
    void Refilter() {
        if (Destroyed) return;
        GtkCList* list = GTK_CLIST(Selection->file_list);
        if (list->row_list != FilteredRows || list->rows != FilteredCount) ApplyFilter();
    }

    void Choose(size_t entry) {
        Patterns = entry < Entries.size() ? gtk1::EntryPatterns(Entries[entry]) : std::vector<std::string>();
        // The folder is listed again in full, then filtered.
        std::string typed = gtk_entry_get_text(GTK_ENTRY(Selection->selection_entry));
        gtk_file_selection_complete(Selection, "");
        gtk_entry_set_text(GTK_ENTRY(Selection->selection_entry), typed.c_str());
        ApplyFilter();
    }
};

void OnSelectionOk(GtkWidget*, gpointer data) {
    auto* run = static_cast<TFileSelectionRun*>(data);
    Guard([&] {
        std::string name = gtk_file_selection_get_filename(run->Selection);
        struct stat st;
        if (!name.empty() && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A folder opens, as in the folder list.
            if (name.back() != '/') name += '/';
            gtk_file_selection_set_filename(run->Selection, name.c_str());
            run->ApplyFilter();
            return;
        }
        if (name.empty() || name.back() == '/') return;
        run->Confirmed = true;
        run->Done = true;
    });
}

void OnSelectionCancel(GtkWidget*, gpointer data) { static_cast<TFileSelectionRun*>(data)->Done = true; }

gint OnSelectionDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<TFileSelectionRun*>(data)->Done = true;
    return TRUE;
}

void OnSelectionDestroyed(GtkWidget*, gpointer data) {
    auto* run = static_cast<TFileSelectionRun*>(data);
    run->Done = true;
    run->Destroyed = true;
}

// A folder chosen in the folder list fills the file list anew at once; the other
// roads are caught by a look at the list every 100 ms.
void OnSelectionRefilled(GtkWidget*, gpointer data) {
    Guard([&] { static_cast<TFileSelectionRun*>(data)->Refilter(); });
}
gint OnSelectionTimer(gpointer data) {
    Guard([&] { static_cast<TFileSelectionRun*>(data)->Refilter(); });
    return TRUE;
}

void OnFilterChosen(GtkWidget* item, gpointer data) {
    Guard([&] {
        auto* run = static_cast<TFileSelectionRun*>(data);
        size_t index = reinterpret_cast<size_t>(gtk_object_get_user_data(GTK_OBJECT(item)));
        run->Choose(index);
    });
}

bool TGtk1WidgetSet::ExecuteDialog(TFileDialog& dialog) {
    EnsureInit();
    TFileSelectionRun run;
    GtkWidget* d = gtk_file_selection_new(Latin1(dialog.Title).c_str());
    run.Selection = GTK_FILE_SELECTION(d);
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    if (TForm* main = Application().MainForm())
        if (auto* p = static_cast<TFormPeer*>(main->Peer.get()))
            if (p->Widget) gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(p->Widget));
    if (!dialog.IsSaveDialog()) gtk_file_selection_hide_fileop_buttons(run.Selection);
    gtk_signal_connect(GTK_OBJECT(run.Selection->ok_button), "clicked", GTK_SIGNAL_FUNC(OnSelectionOk), &run);
    gtk_signal_connect(GTK_OBJECT(run.Selection->cancel_button), "clicked", GTK_SIGNAL_FUNC(OnSelectionCancel), &run);
    gtk_signal_connect(GTK_OBJECT(d), "delete_event", GTK_SIGNAL_FUNC(OnSelectionDelete), &run);
    gtk_signal_connect(GTK_OBJECT(d), "destroy", GTK_SIGNAL_FUNC(OnSelectionDestroyed), &run);
    gtk_signal_connect_after(GTK_OBJECT(run.Selection->dir_list), "select_row", GTK_SIGNAL_FUNC(OnSelectionRefilled), &run);

    // The filter entries in an option menu below the lists.
    run.Entries = ParseFilter(dialog.Filter);
    int chosen = gtk1::SelectedEntry(dialog.FilterIndex, run.Entries.size());
    if (!run.Entries.empty()) {
        GtkWidget* menu = gtk_menu_new();
        for (size_t i = 0; i < run.Entries.size(); ++i) {
            GtkWidget* item = gtk_menu_item_new_with_label(Latin1(run.Entries[i].Name).c_str());
            gtk_object_set_user_data(GTK_OBJECT(item), reinterpret_cast<gpointer>(i));
            gtk_signal_connect(GTK_OBJECT(item), "activate", GTK_SIGNAL_FUNC(OnFilterChosen), &run);
            gtk_menu_append(GTK_MENU(menu), item);
            gtk_widget_show(item);
        }
        GtkWidget* option = gtk_option_menu_new();
        gtk_option_menu_set_menu(GTK_OPTION_MENU(option), menu);
        gtk_option_menu_set_history(GTK_OPTION_MENU(option), static_cast<guint>(chosen));
        gtk_box_pack_start(GTK_BOX(run.Selection->action_area), option, TRUE, TRUE, 0);
        gtk_widget_show(option);
        run.Patterns = gtk1::EntryPatterns(run.Entries[static_cast<size_t>(chosen)]);
    }
    if (!dialog.FileName.empty()) gtk_file_selection_set_filename(run.Selection, dialog.FileName.c_str());
    run.ApplyFilter();
    gtk_widget_show(d);
    guint timer = gtk_timeout_add(100, &OnSelectionTimer, &run);
    while (!run.Done && !Application().Terminated()) gtk_main_iteration();
    gtk_timeout_remove(timer);
    bool ok = run.Confirmed && !run.Destroyed;
    if (ok) dialog.FileName = gtk_file_selection_get_filename(run.Selection);
    if (!run.Destroyed) {
        gtk_signal_disconnect_by_data(GTK_OBJECT(d), &run);
        gtk_widget_destroy(d);
    }
    return ok;
}

TRawImageDescription TGtk1WidgetSet::ScreenDescription() {
    EnsureInit();
    TRawImageDescription d;
    int depth = gdk_rgb_get_visual()->depth;
    d.BitsPerPixel = depth >= 24 ? 32 : depth;
    // X bitmaps: byte rows, the first pixel in bit 0.
    d.MaskBitsReversed = false;
    d.MaskWordAligned = false;
    return d;
}

// ---------------------------------------------------------------- message box

struct TMessageRun {
    bool Done = false, Destroyed = false;
};

void OnMessageOk(GtkWidget*, gpointer data) { static_cast<TMessageRun*>(data)->Done = true; }
void OnMessageDestroyed(GtkWidget*, gpointer data) {
    auto* run = static_cast<TMessageRun*>(data);
    run->Done = true;
    run->Destroyed = true;
}
gint OnMessageDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<TMessageRun*>(data)->Done = true;
    return TRUE;
}

void TGtk1WidgetSet::ReportException(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!FInitialised) return;
    TMessageRun run;
    GtkWidget* d = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(d), "Error");
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    GtkWidget* label = gtk_label_new(Latin1(message).c_str());
    gtk_misc_set_padding(GTK_MISC(label), 16, 16);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(d)->vbox), label, TRUE, TRUE, 0);
    GtkWidget* ok = gtk_button_new_with_label("OK");
    GTK_WIDGET_SET_FLAGS(ok, GTK_CAN_DEFAULT);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(d)->action_area), ok, FALSE, FALSE, 0);
    gtk_signal_connect(GTK_OBJECT(ok), "clicked", GTK_SIGNAL_FUNC(OnMessageOk), &run);
    gtk_signal_connect(GTK_OBJECT(d), "delete_event", GTK_SIGNAL_FUNC(OnMessageDelete), &run);
    gtk_signal_connect(GTK_OBJECT(d), "destroy", GTK_SIGNAL_FUNC(OnMessageDestroyed), &run);
    gtk_widget_grab_default(ok);
    gtk_widget_show_all(d);
    while (!run.Done && !Application().Terminated()) gtk_main_iteration();
    if (!run.Destroyed) {
        gtk_signal_disconnect_by_data(GTK_OBJECT(d), &run);
        gtk_widget_destroy(d);
    }
}

}  // namespace

TWidgetSet& WidgetSet() {
    static TGtk1WidgetSet ws;
    return ws;
}

}  // namespace lx::widgets
