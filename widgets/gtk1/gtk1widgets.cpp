// The GTK 1.2 back end of the widget layer.
//
// The form is a GtkWindow holding a menu bar above a client area, a GtkFixed. The
// form canvas is a drawing area that fills the client area, below everything else;
// the tool bar's buttons and the image control sit on the fixed at their positions.
// Masks are server-side: the image control draws the exposed part of its picture
// through a GdkBitmap mask, and the tool button's icon is a GdkPixmap with one.
//
// GTK 1.2 has no thread-safe way to wake its loop from another thread: a thread
// with a synchronised call writes a byte into a pipe whose reading end the loop
// watches through gdk_input_add; the loop then runs the waiting calls.
//
// No C++ exception leaves a GTK callback: every callback runs through Guard.
// Texts are UTF-8 in the layer and Latin-1 for GTK 1.2 (its fonts and window
// titles in the C locale): every text shown goes through gtk1::ShownText. The file
// selection lists the names on the disk as they are and takes a row's text for its
// name: the dialog shows each name the same way and keeps the name it stands for
// (TFileSelectionRun).
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "widgets/gtk1/gtk1filter.h"
#include "widgets/gtkshared.h"
#include "widgets/widgets.h"

namespace lx::widgets {

namespace {

using namespace gtkshared;

// UTF-8 as GTK 1.2 shows it.
std::string Latin1(const std::string& s) { return gtk1::ShownText(s); }

// The calls GTK 1.2 names its own way.
struct TGtk1 {
    static std::string Text(const std::string& s) { return Latin1(s); }
    template <class H>
    static gulong Connect(GtkWidget* w, TSignal<H> signal, THandler<H> handler, gpointer data) {
        return gtk_signal_connect(GTK_OBJECT(w), signal.Name, GTK_SIGNAL_FUNC(handler), data);
    }
    template <class H>
    static gulong ConnectAfter(GtkWidget* w, TSignal<H> signal, THandler<H> handler, gpointer data) {
        return gtk_signal_connect_after(GTK_OBJECT(w), signal.Name, GTK_SIGNAL_FUNC(handler), data);
    }
    static void DisconnectData(GtkWidget* w, gpointer data) { gtk_signal_disconnect_by_data(GTK_OBJECT(w), data); }
    static void Block(GtkWidget* w, gulong handler) { gtk_signal_handler_block(GTK_OBJECT(w), static_cast<guint>(handler)); }
    static void Unblock(GtkWidget* w, gulong handler) { gtk_signal_handler_unblock(GTK_OBJECT(w), static_cast<guint>(handler)); }
    static void UnrefCursor(GdkCursor* c) { gdk_cursor_destroy(c); }
    static void PlaceWindow(GtkWidget* w, const TForm& form) {
        gtk_window_set_default_size(GTK_WINDOW(w), form.Width, form.Height);
        gtk_widget_set_uposition(w, form.Left, form.Top);
        gtk_window_set_policy(GTK_WINDOW(w), TRUE, TRUE, FALSE);
    }
    static int ScreenDepth() { return gdk_rgb_get_visual()->depth; }
    // GTK 1.2 draws what was queued when its loop is idle: the widget is drawn
    // whole at once instead.
    static void PaintNow(GtkWidget* w) { gtk_widget_draw(w, nullptr); }
};

// Every handler is connected through TGtk1::Connect, which checks its shape.
#pragma GCC poison gtk_signal_connect gtk_signal_connect_after gtk_signal_connect_object \
    gtk_signal_connect_object_after gtk_signal_connect_full gtk_signal_connect_while_alive \
    gtk_signal_connect_object_while_alive

// The signals only this back end connects to.
inline constexpr TSignal<gint (*)(GtkContainer*, GtkDirectionType, gpointer)> sigFocus{"focus"};
inline constexpr TSignal<void (*)(GtkCList*, gint row, gint column, GdkEvent*, gpointer)> sigSelectRow{"select_row"};

guint32 Rgb(TWColor c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A picture drawn on the X server: its mask as a bitmap there, and the picture
// itself either as a pixmap there (an icon, which GTK shows as a pixmap) or sent
// from the handle's pixels for the part that is exposed (the image control: a
// large picture then never lies on the server in full; GdkRGB sends the rows in
// tiles of its own).
struct TServerPicture {
    GdkPixmap* Pixmap = nullptr;
    GdkBitmap* Mask = nullptr;
    int Width = 0, Height = 0;
    TBitmapHandle Source;  // the handles it was made from, kept while it is shown
    TMaskHandle SourceMask;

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
        Source.reset();
        SourceMask.reset();
    }

    // Takes the picture of b, unless it has it already; with pixmap, makes the pixmap too.
    void Take(const TBitmap& b, bool pixmap) {
        if (b.Handle() == Source && b.MaskHandle() == SourceMask && (Pixmap || !pixmap || b.Empty())) return;
        Clear();
        Source = b.Handle();
        SourceMask = b.MaskHandle();
        if (b.Empty()) return;
        Width = b.Width();
        Height = b.Height();
        if (pixmap) {
            Pixmap = gdk_pixmap_new(nullptr, Width, Height, gdk_rgb_get_visual()->depth);
            GdkGC* gc = gdk_gc_new(Pixmap);
            SendRows(Pixmap, gc, 0, 0, Width, Height);
            gdk_gc_unref(gc);
        }
        if (const TMaskHandleData* m = SourceMask.get()) {
            // X bitmaps: rows padded to a byte, the first pixel in the lowest bit;
            // a mask laid out so already is taken as it is.
            const size_t rowBytes = (static_cast<size_t>(Width) + 7) / 8;
            if (!m->Reversed && static_cast<size_t>(m->RowBytes) == rowBytes) {
                Mask = gdk_bitmap_create_from_data(nullptr, reinterpret_cast<const gchar*>(m->Bits.data()), Width, Height);
            } else {
                std::vector<gchar> bits(rowBytes * Height, 0);
                for (int y = 0; y < Height; ++y)
                    for (int x = 0; x < Width; ++x)
                        if (m->Shown(x, y)) bits[y * rowBytes + x / 8] |= static_cast<gchar>(1 << (x & 7));
                Mask = gdk_bitmap_create_from_data(nullptr, bits.data(), Width, Height);
            }
        }
    }

    // Draws the part (x, y, w, h) of the picture at the same place of target,
    // through the mask.
    void Draw(GdkDrawable* target, GdkGC* gc, int x, int y, int w, int h) const {
        if (!Source || Width <= 0) return;
        int x2 = std::min(x + w, Width), y2 = std::min(y + h, Height);
        x = std::max(x, 0);
        y = std::max(y, 0);
        if (x >= x2 || y >= y2) return;
        if (Mask) {
            gdk_gc_set_clip_mask(gc, Mask);
            gdk_gc_set_clip_origin(gc, 0, 0);
        }
        if (Pixmap) gdk_draw_pixmap(target, gc, Pixmap, x, y, x, y, x2 - x, y2 - y);
        else SendRows(target, gc, x, y, x2 - x, y2 - y);
        if (Mask) gdk_gc_set_clip_mask(gc, nullptr);
    }

private:
    // The rectangle (x, y, w, h) of the picture's pixels to the same place of target,
    // straight from the handle's rows.
    void SendRows(GdkDrawable* target, GdkGC* gc, int x, int y, int w, int h) const {
        const size_t stride = static_cast<size_t>(Width);
        DrawRows(target, gc, x, y, w, h, Source->Pixels.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x), stride);
    }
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

class TGtk1WidgetSet : public TGtkWidgetSet<TGtk1> {
public:
    void WakeMainThread() override {
        int fd = FWakeWrite.load();
        if (fd < 0) return;
        // A full pipe already holds a wake-up that has not been read.
        while (write(fd, "w", 1) < 0 && errno == EINTR) {
        }
    }
    bool ExecuteDialog(TFileDialog& dialog) override;
    void ReportException(const std::string& message) override;

    GtkTooltips* Tooltips() {
        if (!FTooltips) FTooltips = gtk_tooltips_new();
        return FTooltips;
    }

private:
    void EnsureInit() override;
    void BuildForm(TForm& form) override;
    void ImageChanged(TImage& image, TWidgetPeer& peer) override;
    void BuildControls(TForm& form, TControl& parent, int dx, int dy);

    static void OnWake(gpointer, gint fd, GdkInputCondition) {
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        Guard([] { Application().CheckSynchronize(0); });
    }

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

// ---------------------------------------------------------------- callbacks

gint OnCanvasExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] { DrawCanvasArea(w, static_cast<TForm*>(data)->Canvas(), e->area); });
    return TRUE;
}

void OnClientAllocate(GtkWidget*, GtkAllocation* a, gpointer data) {
    Guard([&] {
        auto* form = static_cast<TForm*>(data);
        if (a->width == form->ClientWidth() && a->height == form->ClientHeight()) return;
        form->SetClientSize(a->width, a->height);
        TFormPeer* fp = FormPeerOf(*form);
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
        peer->Picture.Take(img->Picture, false);
        peer->Picture.Draw(w->window, peer->Gc, r.x, r.y, r.width, r.height);
    });
    return TRUE;
}

// GTK 1.2 takes the Tab key round a container's children by their places on the
// screen: the client area takes it round the form's tab order instead, in GTK's
// own steps (into a child container, or onto a child that takes the focus).
gint OnClientFocus(GtkContainer* container, GtkDirectionType direction, gpointer data) {
    if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;  // by place, as GTK does
    gint moved = FALSE;
    Guard([&] {
        std::vector<GtkWidget*> chain = FocusChainWidgets(*static_cast<TForm*>(data));
        if (direction == GTK_DIR_TAB_BACKWARD) std::reverse(chain.begin(), chain.end());
        GtkWidget* focused = container->focus_child;
        gtk_container_set_focus_child(container, nullptr);
        auto next = chain.begin();
        if (focused) {
            next = std::find(chain.begin(), chain.end(), focused);
            if (next == chain.end()) {
                next = chain.begin();
            } else if (GTK_WIDGET_DRAWABLE(focused) && GTK_IS_CONTAINER(focused) && !GTK_WIDGET_HAS_FOCUS(focused) &&
                       gtk_container_focus(GTK_CONTAINER(focused), direction)) {
                moved = TRUE;
                return;
            } else {
                ++next;
            }
        }
        for (; next != chain.end(); ++next) {
            GtkWidget* w = *next;
            if (!GTK_WIDGET_IS_SENSITIVE(w) || !GTK_WIDGET_DRAWABLE(w)) continue;
            if (GTK_IS_CONTAINER(w) ? gtk_container_focus(GTK_CONTAINER(w), direction) : GTK_WIDGET_CAN_FOCUS(w)) {
                if (!GTK_IS_CONTAINER(w)) gtk_widget_grab_focus(w);
                moved = TRUE;
                return;
            }
        }
    });
    gtk_signal_emit_stop_by_name(GTK_OBJECT(container), "focus");
    return moved;
}

// F10 opens the menu bar's first menu, as in GTK 2: the menu bar takes the grab
// a click on it would take, and its first item opens its menu.
gint OnFormKey(GtkWidget* w, GdkEventKey* e, gpointer data) {
    if (e->keyval != GDK_F10 || (e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
    auto* peer = static_cast<TFormPeer*>(data);
    if (!peer->MenuBar) return FALSE;
    GtkMenuShell* bar = GTK_MENU_SHELL(peer->MenuBar);
    if (!bar->active && bar->children) {
        gtk_grab_add(peer->MenuBar);
        bar->have_grab = TRUE;
        bar->active = TRUE;
        gtk_menu_shell_select_item(bar, GTK_WIDGET(bar->children->data));
    }
    gtk_signal_emit_stop_by_name(GTK_OBJECT(w), "key_press_event");
    return TRUE;
}

// ---------------------------------------------------------------- building

void TGtk1WidgetSet::BuildControls(TForm& form, TControl& parent, int dx, int dy) {
    TFormPeer* fp = FormPeerOf(form);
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
            if (const TBitmap* image = ToolButtonImage(parent, *tb)) {
                tp->Icon.Take(*image, true);
                if (tp->Icon.Pixmap) gtk_container_add(GTK_CONTAINER(w), gtk_pixmap_new(tp->Icon.Pixmap, tp->Icon.Mask));
            } else {
                gtk_container_add(GTK_CONTAINER(w), gtk_label_new(Latin1(tb->Caption).c_str()));
            }
            gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
            if (tb->Style == TToolButtonStyle::tbsCheck) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), tb->Down());
            tp->ClickHandler = TGtk1::Connect(w, sigClicked, OnToolButtonClicked, tb);
            peer = tp;
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            peer = std::make_shared<TWidgetPeer>();
            w = gtk_button_new_with_label(Latin1(b->Caption).c_str());
            TGtk1::Connect(w, sigClicked, OnButtonClicked, b);
        } else if (auto* img = dynamic_cast<TImage*>(c)) {
            peer = std::make_shared<TImagePeer>();
            w = gtk_drawing_area_new();
            gtk_widget_set_events(w, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            TGtk1::Connect(w, sigExposeEvent, OnImageExpose, img);
            TGtk1::Connect(w, sigButtonReleaseEvent, OnImageRelease, img);
        } else {
            continue;
        }
        RefuseFocus(*c, w);
        if (HintShown(*c)) gtk_tooltips_set_tip(Tooltips(), w, Latin1(c->Hint).c_str(), nullptr);
        gtk_fixed_put(fixed, w, static_cast<gint16>(dx + c->Left), static_cast<gint16>(dy + c->Top));
        int width = std::max(c->Width, 1), height = std::max(c->Height, 1);
        if (auto* tp = dynamic_cast<TToolButtonPeer*>(peer.get()); tp && tp->Icon.Pixmap) {
            // A tool button with an icon is as large as the icon and the button's
            // shadow around it (the style's thickness), so that no row or column of
            // the icon is cut: the pixmap is centred on the button whatever room the
            // button leaves it inside its spacing.
            gtk_widget_ensure_style(w);
            width = std::max(width, tp->Icon.Width + 2 * w->style->klass->xthickness);
            height = std::max(height, tp->Icon.Height + 2 * w->style->klass->ythickness);
        }
        gtk_widget_set_usize(w, width, height);
        if (c->Visible()) gtk_widget_show_all(w);
        peer->Widget = w;
        c->Peer = peer;
    }
}

void TGtk1WidgetSet::BuildForm(TForm& form) {
    auto peer = std::make_shared<TFormPeer>();
    form.Peer = peer;
    GtkWidget* vbox = NewFormWindow(form, *peer);
    GtkWidget* client = gtk_fixed_new();
    gtk_box_pack_start(GTK_BOX(vbox), client, TRUE, TRUE, 0);
    peer->Client = client;
    TGtk1::ConnectAfter(client, sigSizeAllocate, OnClientAllocate, &form);
    // The canvas first: the controls put later lie above it.
    GtkWidget* canvas = gtk_drawing_area_new();
    gtk_widget_set_events(canvas, GDK_EXPOSURE_MASK);
    gtk_widget_set_usize(canvas, std::max(form.ClientWidth(), 1), std::max(form.ClientHeight(), 1));
    TGtk1::Connect(canvas, sigExposeEvent, OnCanvasExpose, &form);
    gtk_fixed_put(GTK_FIXED(client), canvas, 0, 0);
    gtk_widget_show(canvas);
    peer->Canvas = canvas;
    BuildControls(form, form, 0, 0);
    TGtk1::Connect(client, sigFocus, OnClientFocus, &form);
    TGtk1::Connect(peer->Widget, sigKeyPressEvent, OnFormKey, peer.get());
    gtk_widget_show(client);
    gtk_widget_show(vbox);
}

void TGtk1WidgetSet::ImageChanged(TImage& image, TWidgetPeer& peer) {
    // A picture replaced is let go at once, not at the next expose: a large one
    // is not kept while the next is loaded.
    auto& shown = static_cast<TImagePeer&>(peer).Picture;
    if (shown.Source != image.Picture.Handle() || shown.SourceMask != image.Picture.MaskHandle()) shown.Clear();
    gtk_widget_queue_draw(peer.Widget);
}

// ---------------------------------------------------------------- message box

struct TMessageRun {
    bool Done = false, Destroyed = false;
    int Answer = -1;  // the index of the button pressed; -1 when none was
};

void OnMessageButton(GtkButton* button, gpointer data) {
    auto* run = static_cast<TMessageRun*>(data);
    run->Answer = static_cast<int>(reinterpret_cast<intptr_t>(gtk_object_get_user_data(GTK_OBJECT(button))));
    run->Done = true;
}
void OnMessageDestroyed(GtkObject*, gpointer data) {
    auto* run = static_cast<TMessageRun*>(data);
    run->Done = true;
    run->Destroyed = true;
}
gint OnMessageDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<TMessageRun*>(data)->Done = true;
    return TRUE;
}
gint OnMessageKey(GtkWidget* w, GdkEventKey* e, gpointer data) {
    if (e->keyval != GDK_Escape) return FALSE;
    static_cast<TMessageRun*>(data)->Done = true;
    gtk_signal_emit_stop_by_name(GTK_OBJECT(w), "key_press_event");
    return TRUE;
}

// A modal message box over parent with a button per text, the first the default,
// run until it is answered: the index of the button pressed, or -1 when it was
// closed otherwise (Esc, the window manager).
int RunMessageBox(GtkWindow* parent, const std::string& title, const std::string& text,
                  const std::vector<std::string>& buttons) {
    TMessageRun run;
    GtkWidget* d = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(d), Latin1(title).c_str());
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(d), parent);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    GtkWidget* label = gtk_label_new(Latin1(text).c_str());
    gtk_misc_set_padding(GTK_MISC(label), 16, 16);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(d)->vbox), label, TRUE, TRUE, 0);
    GtkWidget* first = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* b = gtk_button_new_with_label(Latin1(buttons[i]).c_str());
        GTK_WIDGET_SET_FLAGS(b, GTK_CAN_DEFAULT);
        gtk_object_set_user_data(GTK_OBJECT(b), reinterpret_cast<gpointer>(static_cast<intptr_t>(i)));
        gtk_box_pack_start(GTK_BOX(GTK_DIALOG(d)->action_area), b, FALSE, FALSE, 0);
        TGtk1::Connect(b, sigClicked, OnMessageButton, &run);
        if (!first) first = b;
    }
    TGtk1::Connect(d, sigDeleteEvent, OnMessageDelete, &run);
    TGtk1::Connect(d, sigDestroy, OnMessageDestroyed, &run);
    TGtk1::Connect(d, sigKeyPressEvent, OnMessageKey, &run);
    if (first) gtk_widget_grab_default(first);
    gtk_widget_show_all(d);
    while (!run.Done && !Application().Terminated()) gtk_main_iteration();
    if (!run.Destroyed) {
        gtk_signal_disconnect_by_data(GTK_OBJECT(d), &run);
        gtk_widget_destroy(d);
    }
    return run.Answer;
}

// ---------------------------------------------------------------- dialogs

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A file selection run in a loop of its own until it is answered.
//
// The selection lists the names on the disk as they are, in UTF-8, which GTK 1.2's
// Latin-1 fonts would show with two or three letters for every letter beyond
// ASCII. Every row it fills is shown here through ShownText and keeps the name it
// stands for as its row data; the "Selection:" label and the folder drop-down are
// shown the same way. GTK takes the text of a row for its name: a double click in
// the folder list enters the folder by its real name here, in place of GTK's own
// handler, and a name the file list put into the entry stands for the real name
// of its row when it is confirmed.
struct TFileSelectionRun {
    GtkFileSelection* Selection = nullptr;
    std::string Title;
    bool Save = false;
    std::vector<TFilterEntry> Entries;
    std::vector<std::string> Patterns;  // of the chosen entry
    std::string Name;                   // the name confirmed, in UTF-8
    bool Done = false, Confirmed = false, Destroyed = false;
    std::string Proposed, ProposedShown;  // the name the dialog was given (without its folder) and as it is shown
    std::string SelectionShown;           // the text the "Selection:" label was given last

    // The name a row stands for; null while the row is as the selection filled it.
    static const char* RealName(GtkCList* list, int row) {
        return static_cast<const char*>(gtk_clist_get_row_data(list, row));
    }

    // Shows the rows filled since the last look (those without a real name yet);
    // with patterns, only the rows that match one are kept.
    static void ShowRows(GtkCList* list, const std::vector<std::string>* patterns) {
        int row = 0;
        while (row < list->rows && RealName(list, row)) ++row;
        if (row == list->rows) return;
        gtk_clist_freeze(list);
        for (row = list->rows - 1; row >= 0; --row) {
            gchar* text = nullptr;
            if (RealName(list, row) || !gtk_clist_get_text(list, row, 0, &text) || !text) continue;
            std::string name = text;
            if (patterns && !gtk1::MatchesAny(*patterns, name)) {
                gtk_clist_remove(list, row);
                continue;
            }
            gtk_clist_set_text(list, row, 0, gtk1::ShownText(name).c_str());
            gtk_clist_set_row_data_full(list, row, g_strdup(name.c_str()), g_free);
        }
        gtk_clist_set_column_width(list, 0, gtk_clist_optimal_column_width(list, 0));
        gtk_clist_thaw(list);
    }

    static void ShowLabel(GtkWidget* w) {
        if (!w || !GTK_IS_LABEL(w)) return;
        gchar* text = nullptr;
        gtk_label_get(GTK_LABEL(w), &text);
        if (text) gtk_label_set_text(GTK_LABEL(w), gtk1::ShownText(text).c_str());
    }

    // The selection fills its lists, its label and its drop-down anew on several
    // roads (a folder entered, completion with Tab, the drop-down, its file
    // operations), not all of which tell: what it filled is shown after each step
    // taken here and at a look every 100 ms.
    void Refresh() {
        if (Destroyed) return;
        ShowRows(GTK_CLIST(Selection->file_list), &Patterns);
        ShowRows(GTK_CLIST(Selection->dir_list), nullptr);
        GtkLabel* label = GTK_LABEL(Selection->selection_text);
        gchar* text = nullptr;
        gtk_label_get(label, &text);
        if (text && SelectionShown != text) {
            SelectionShown = gtk1::ShownText(text);
            gtk_label_set_text(label, SelectionShown.c_str());
        }
        // A new menu for every folder. The label of the item shown sits in the
        // button, which measures its menu only when it is given one: the menu is
        // taken off, its labels shown, and given back.
        GtkWidget* menu = Selection->history_menu;
        if (menu && !gtk_object_get_data(GTK_OBJECT(menu), "lx-shown")) {
            GtkOptionMenu* pulldown = GTK_OPTION_MENU(Selection->history_pulldown);
            gtk_widget_ref(menu);
            gtk_option_menu_remove_menu(pulldown);
            for (GList* item = GTK_MENU_SHELL(menu)->children; item; item = item->next)
                ShowLabel(GTK_BIN(item->data)->child);
            gtk_object_set_data(GTK_OBJECT(menu), "lx-shown", menu);
            gtk_option_menu_set_menu(pulldown, menu);
            gtk_widget_unref(menu);
        }
    }

    std::string Typed() const { return gtk_entry_get_text(GTK_ENTRY(Selection->selection_entry)); }

    void Choose(size_t entry) {
        Patterns = entry < Entries.size() ? gtk1::EntryPatterns(Entries[entry]) : std::vector<std::string>();
        // The folder is listed again in full, then filtered.
        std::string typed = Typed();
        gtk_file_selection_complete(Selection, "");
        gtk_entry_set_text(GTK_ENTRY(Selection->selection_entry), typed.c_str());
        Refresh();
    }

    // Enters the folder of the folder list's row; the name typed stays.
    void EnterFolder(int row) {
        GtkCList* list = GTK_CLIST(Selection->dir_list);
        const char* real = RealName(list, row);
        gchar* text = nullptr;
        if (!real && gtk_clist_get_text(list, row, 0, &text)) real = text;  // not shown yet: the text is the name
        if (!real || !*real) return;
        // Relative to the folder shown ("~" would name a home folder).
        std::string folder = (real[0] == '~' ? "./" : "") + std::string(real);
        if (folder.back() != '/') folder += '/';
        std::string typed = Typed();
        gtk_file_selection_set_filename(Selection, folder.c_str());
        gtk_entry_set_text(GTK_ENTRY(Selection->selection_entry), typed.c_str());
        Refresh();
    }

    // The real name of the file list's row that shows text: the selected row's,
    // else that of the only row that shows it; empty when none or several do.
    std::string RowShowing(const std::string& text) const {
        GtkCList* list = GTK_CLIST(Selection->file_list);
        auto shows = [&](int row) {
            gchar* t = nullptr;
            return RealName(list, row) && gtk_clist_get_text(list, row, 0, &t) && t && text == t;
        };
        for (GList* s = list->selection; s; s = s->next) {
            int row = GPOINTER_TO_INT(s->data);
            if (shows(row)) return RealName(list, row);
        }
        std::string found;
        int count = 0;
        for (int row = 0; row < list->rows; ++row)
            if (shows(row)) {
                found = RealName(list, row);
                ++count;
            }
        return count == 1 ? found : std::string();
    }

    // The name the selection holds, in UTF-8. A name in the entry as a row of the
    // file list shows it, or as the dialog was given it, is that row's or that
    // name; anything else typed becomes UTF-8 through NameFromSelection.
    std::string ChosenName() const {
        std::string full = gtk_file_selection_get_filename(Selection);
        std::string typed = Typed();
        if (!typed.empty() && typed.find('/') == std::string::npos && full.size() > typed.size() &&
            full.compare(full.size() - typed.size(), typed.size(), typed) == 0) {
            std::string real = RowShowing(typed);
            if (real.empty() && typed == ProposedShown) real = Proposed;
            if (!real.empty()) return gtk1::NameFromSelection(full.substr(0, full.size() - typed.size()), PathExists) + real;
        }
        return gtk1::NameFromSelection(full, PathExists);
    }
};

void OnSelectionOk(GtkButton*, gpointer data) {
    auto* run = static_cast<TFileSelectionRun*>(data);
    Guard([&] {
        run->Refresh();
        std::string name = run->ChosenName();
        struct stat st;
        bool exists = !name.empty() && stat(name.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            // A folder opens, as in the folder list.
            if (name.back() != '/') name += '/';
            gtk_file_selection_set_filename(run->Selection, name.c_str());
            run->Refresh();
            return;
        }
        if (name.empty() || name.back() == '/') return;
        // The selection has no question of its own before a file is replaced.
        if (run->Save && exists) {
            std::string base = name.substr(name.rfind('/') + 1);
            int answer = RunMessageBox(GTK_WINDOW(run->Selection), run->Title,
                                       "A file named \"" + base + "\" already exists. Do you want to replace it?",
                                       {"Replace", "Cancel"});
            if (answer != 0 || run->Destroyed) return;
        }
        run->Name = name;
        run->Confirmed = true;
        run->Done = true;
    });
}

void OnSelectionCancel(GtkButton*, gpointer data) { static_cast<TFileSelectionRun*>(data)->Done = true; }

gint OnSelectionDelete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<TFileSelectionRun*>(data)->Done = true;
    return TRUE;
}

// Esc cancels, as the Cancel button does.
gint OnSelectionKey(GtkWidget* w, GdkEventKey* e, gpointer data) {
    if (e->keyval != GDK_Escape) return FALSE;
    static_cast<TFileSelectionRun*>(data)->Done = true;
    gtk_signal_emit_stop_by_name(GTK_OBJECT(w), "key_press_event");
    return TRUE;
}

void OnSelectionDestroyed(GtkObject*, gpointer data) {
    auto* run = static_cast<TFileSelectionRun*>(data);
    run->Done = true;
    run->Destroyed = true;
}

// A row of the folder list chosen: a double click enters its folder.
void OnFolderRow(GtkCList*, gint row, gint, GdkEvent* event, gpointer data) {
    Guard([&] {
        if (event && event->type == GDK_2BUTTON_PRESS) static_cast<TFileSelectionRun*>(data)->EnterFolder(row);
    });
}

gint OnSelectionTimer(gpointer data) {
    Guard([&] { static_cast<TFileSelectionRun*>(data)->Refresh(); });
    return TRUE;
}

void OnFilterChosen(GtkMenuItem* item, gpointer data) {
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
    run.Title = dialog.Title;
    run.Save = dialog.IsSaveDialog();
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    if (GtkWindow* main = MainWindow()) gtk_window_set_transient_for(GTK_WINDOW(d), main);
    if (!dialog.IsSaveDialog()) gtk_file_selection_hide_fileop_buttons(run.Selection);
    TGtk1::Connect(run.Selection->ok_button, sigClicked, OnSelectionOk, &run);
    TGtk1::Connect(run.Selection->cancel_button, sigClicked, OnSelectionCancel, &run);
    TGtk1::Connect(d, sigDeleteEvent, OnSelectionDelete, &run);
    TGtk1::Connect(d, sigKeyPressEvent, OnSelectionKey, &run);
    TGtk1::Connect(d, sigDestroy, OnSelectionDestroyed, &run);
    // The folder list's own handler (its data is the selection) enters the folder
    // of the text shown: ours enters that of the name the row stands for.
    gtk_signal_disconnect_by_data(GTK_OBJECT(run.Selection->dir_list), d);
    TGtk1::Connect(run.Selection->dir_list, sigSelectRow, OnFolderRow, &run);

    // The filter entries in an option menu below the lists.
    run.Entries = ParseFilter(dialog.Filter);
    int chosen = gtk1::SelectedEntry(dialog.FilterIndex, run.Entries.size());
    if (!run.Entries.empty()) {
        GtkWidget* menu = gtk_menu_new();
        for (size_t i = 0; i < run.Entries.size(); ++i) {
            GtkWidget* item = gtk_menu_item_new_with_label(Latin1(run.Entries[i].Name).c_str());
            gtk_object_set_user_data(GTK_OBJECT(item), reinterpret_cast<gpointer>(i));
            TGtk1::Connect(item, sigActivate, OnFilterChosen, &run);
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
    if (!dialog.FileName.empty() && FolderOfNameExists(dialog.FileName)) {
        // The folder as it is on the disk, the name as it is shown.
        gtk_file_selection_set_filename(run.Selection, dialog.FileName.c_str());
        run.Proposed = dialog.FileName.substr(dialog.FileName.rfind('/') + 1);
        run.ProposedShown = gtk1::ShownText(run.Proposed);
        gtk_entry_set_text(GTK_ENTRY(run.Selection->selection_entry), run.ProposedShown.c_str());
    } else {
        // Given a name in a folder that is not there or that the user cannot list,
        // the selection lists nothing ("Directory unreadable") and takes no name at
        // all, not even a full one typed: it starts in a folder that can be listed,
        // with no name proposed.
        gtk_file_selection_set_filename(run.Selection, DialogStartFolder(dialog.FileName).c_str());
    }
    run.Refresh();
    gtk_widget_show(d);
    guint timer = gtk_timeout_add(100, &OnSelectionTimer, &run);
    while (!run.Done && !Application().Terminated()) gtk_main_iteration();
    gtk_timeout_remove(timer);
    bool ok = run.Confirmed && !run.Destroyed;
    if (ok) dialog.FileName = run.Name;
    if (!run.Destroyed) {
        gtk_signal_disconnect_by_data(GTK_OBJECT(d), &run);
        gtk_widget_destroy(d);
    }
    return ok;
}

// ---------------------------------------------------------------- message box

void TGtk1WidgetSet::ReportException(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!FInitialised) return;
    RunMessageBox(MainWindow(), "Error", message, {"OK"});
}

}  // namespace

TWidgetSet& WidgetSet() {
    static TGtk1WidgetSet ws;
    return ws;
}

}  // namespace lx::widgets
