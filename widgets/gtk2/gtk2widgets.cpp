// The GTK 2 back end of the widget layer.
//
// The form is a GtkWindow holding a menu bar above a client area (a GtkFixed with
// a window of its own). The client area shows the form canvas; the tool bar's
// buttons and the image control sit on it at their positions. No C++ exception
// leaves a GTK callback: every callback runs through Guard.
#include <fnmatch.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "widgets/gtkshared.h"
#include "widgets/widgets.h"

namespace lx::widgets {

namespace {

using namespace gtkshared;

// The calls GTK 2 names its own way.
struct TGtk2 {
    static std::string Text(const std::string& s) { return s; }
    template <class H>
    static gulong Connect(GtkWidget* w, TSignal<H> signal, THandler<H> handler, gpointer data) {
        return g_signal_connect(w, signal.Name, G_CALLBACK(handler), data);
    }
    template <class H>
    static gulong ConnectAfter(GtkWidget* w, TSignal<H> signal, THandler<H> handler, gpointer data) {
        return g_signal_connect_after(w, signal.Name, G_CALLBACK(handler), data);
    }
    static void DisconnectData(GtkWidget* w, gpointer data) {
        g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
    }
    static void Block(GtkWidget* w, gulong handler) { g_signal_handler_block(w, handler); }
    static void Unblock(GtkWidget* w, gulong handler) { g_signal_handler_unblock(w, handler); }
    static void UnrefCursor(GdkCursor* c) { gdk_cursor_unref(c); }
    static void PlaceWindow(GtkWidget* w, const TForm& form) {
        gtk_window_set_default_size(GTK_WINDOW(w), form.Width, form.Height);
        gtk_window_move(GTK_WINDOW(w), form.Left, form.Top);
    }
    static int ScreenDepth() { return gdk_visual_get_system()->depth; }
    static void PaintNow(GtkWidget* w) { gdk_window_process_updates(w->window, TRUE); }
};

// Every handler is connected through TGtk2::Connect, which checks its shape.
#undef g_signal_connect
#undef g_signal_connect_after
#undef g_signal_connect_swapped
#pragma GCC poison g_signal_connect g_signal_connect_after g_signal_connect_swapped g_signal_connect_data \
    g_signal_connect_object g_signal_connect_closure g_signal_connect_closure_by_id

inline constexpr TSignal<void (*)(GtkWidget*, GtkRequisition*, gpointer)> sigSizeRequest{"size-request"};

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

// The name matches one of the dialog patterns, in any letter case, as the
// chooser's filter matches it.
bool MatchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& p : patterns)
        if (fnmatch(AnyCase(p).c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

// The filter entry a dialog shows for the file it proposes (name without its
// folder, empty for none): the one the dialog names when it is of the file's
// type, else the first that is, else the one named. An entry is of the file's
// type when one of its patterns matches the name; "*" and "*.*", which match
// every name, do not count. 0 when there are no entries.
size_t ShownFilter(const std::vector<TFilterEntry>& entries, int filterIndex, const std::string& name) {
    if (entries.empty()) return 0;
    size_t named = static_cast<size_t>(std::max(filterIndex - 1, 0));
    if (named >= entries.size()) named = 0;  // as the chooser does: the first filter added
    if (name.empty()) return named;
    auto ofType = [&](const TFilterEntry& e) {
        std::vector<std::string> typed;
        for (const std::string& p : e.Patterns)
            if (p != "*" && p != "*.*") typed.push_back(p);
        return MatchesAny(typed, name);
    };
    if (ofType(entries[named])) return named;
    for (size_t i = 0; i < entries.size(); ++i)
        if (ofType(entries[i])) return i;
    return named;
}

class TGtk2WidgetSet : public TGtkWidgetSet<TGtk2> {
public:
    void WakeMainThread() override { g_idle_add(&TGtk2WidgetSet::ServiceSynchronize, nullptr); }
    bool ExecuteDialog(TFileDialog& dialog) override;
    void ReportException(const std::string& message) override;

private:
    void EnsureInit() override {
        if (FInitialised) return;
        int argc = 0;
        if (!gtk_init_check(&argc, nullptr))
            throw Exception("Cannot open the display (is DISPLAY set?): GTK 2 could not be initialised");
        // The program keeps no list of recently used files. The file chooser adds
        // every name it returns to GTK's list, whose handler of the change writes
        // the list to ~/.local/share/recently-used.xbel (and warns where it
        // cannot): that handler does nothing here.
        auto* recent = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
        recent->changed = [](GtkRecentManager*) {};
        // A tool button is as small as its icon: the button's frame, focus line and
        // inner border would take 3 pixels or more on each side of it.
        gtk_rc_parse_string(
            "style \"lx-tool-button\" { xthickness = 0 ythickness = 0 GtkButton::inner-border = { 0, 0, 0, 0 }"
            " GtkWidget::focus-line-width = 0 GtkWidget::focus-padding = 0 }\n"
            "widget \"*.lx-tool-button\" style \"lx-tool-button\"\n");
        FInitialised = true;
    }
    void BuildForm(TForm& form) override;
    void ImageChanged(TImage&, TWidgetPeer& peer) override { gtk_widget_queue_draw(peer.Widget); }
    void BuildControls(TForm& form, TControl& parent, int dx, int dy);

    static gboolean ServiceSynchronize(gpointer) {
        Guard([] { Application().CheckSynchronize(0); });
        return FALSE;
    }
};

// ---------------------------------------------------------------- callbacks

gboolean OnClientExpose(GtkWidget* w, GdkEventExpose* e, gpointer data) {
    Guard([&] { DrawCanvasArea(w, static_cast<TForm*>(data)->Canvas(), e->area); });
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
        // The exposed part as it shows (the form's colour where the mask hides the
        // picture or there is none), in bands of rows.
        const size_t width = static_cast<size_t>(r.width);
        const int band = BandRows(r.width, r.height);
        std::vector<TWColor> rows(width * static_cast<size_t>(band));
        for (int y0 = r.y; y0 < r.y + r.height; y0 += band) {
            const int n = std::min(band, r.y + r.height - y0);
            for (int i = 0; i < n; ++i)
                img->Picture.ShownRow(r.x, y0 + i, r.width, clFormBackground, rows.data() + static_cast<size_t>(i) * width);
            DrawRows(w->window, w->style->fg_gc[GTK_STATE_NORMAL], r.x, y0, r.width, n, rows.data(), width);
        }
    });
    return TRUE;
}

// ---------------------------------------------------------------- building

void TGtk2WidgetSet::BuildControls(TForm& form, TControl& parent, int dx, int dy) {
    TFormPeer* fp = FormPeerOf(form);
    GtkFixed* fixed = GTK_FIXED(fp->Client);
    for (TControl* c : parent.Controls()) {
        auto peer = std::make_shared<TWidgetPeer>();
        GtkWidget* w = nullptr;
        if (auto* bar = dynamic_cast<TToolBar*>(c)) {
            BuildControls(form, *bar, dx + bar->Left, dy + bar->Top);
            continue;
        } else if (auto* tb = dynamic_cast<TToolButton*>(c)) {
            w = tb->Style == TToolButtonStyle::tbsCheck ? gtk_toggle_button_new() : gtk_button_new();
            gtk_widget_set_name(w, "lx-tool-button");
            if (const TBitmap* image = ToolButtonImage(parent, *tb)) {
                GdkPixbuf* icon = PixbufOf(*image);
                if (icon) {
                    gtk_button_set_image(GTK_BUTTON(w), gtk_image_new_from_pixbuf(icon));
                    g_object_unref(icon);
                }
            } else {
                gtk_button_set_label(GTK_BUTTON(w), tb->Caption.c_str());
            }
            gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
            if (tb->Style == TToolButtonStyle::tbsCheck) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), tb->Down());
            peer->ClickHandler = TGtk2::Connect(w, sigClicked, OnToolButtonClicked, tb);
        } else if (auto* b = dynamic_cast<TButton*>(c)) {
            w = gtk_button_new_with_label(b->Caption.c_str());
            TGtk2::Connect(w, sigClicked, OnButtonClicked, b);
        } else if (auto* img = dynamic_cast<TImage*>(c)) {
            w = gtk_drawing_area_new();
            gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            TGtk2::Connect(w, sigExposeEvent, OnImageExpose, img);
            TGtk2::Connect(w, sigButtonReleaseEvent, OnImageRelease, img);
        } else {
            continue;
        }
        RefuseFocus(*c, w);
        if (HintShown(*c)) gtk_widget_set_tooltip_text(w, c->Hint.c_str());
        gtk_fixed_put(fixed, w, dx + c->Left, dy + c->Top);
        int width = std::max(c->Width, 1), height = std::max(c->Height, 1);
        if (c->Align == TAlign::alClient) {
            width = height = 1;  // sized by OnClientAllocate
        } else if (GTK_IS_BUTTON(w) && gtk_button_get_image(GTK_BUTTON(w))) {
            // A tool button with an icon is as large as the icon and the button's
            // border (none in the tool buttons' style): an icon larger than the
            // button's own size is not cut. Asked once the button is in its window,
            // where that style applies.
            GtkRequisition r;
            gtk_widget_size_request(w, &r);
            width = std::max(width, r.width);
            height = std::max(height, r.height);
        }
        gtk_widget_set_size_request(w, width, height);
        if (c->Visible()) gtk_widget_show(w);
        peer->Widget = w;
        c->Peer = peer;
    }
}

void TGtk2WidgetSet::BuildForm(TForm& form) {
    auto peer = std::make_shared<TFormPeer>();
    form.Peer = peer;
    GtkWidget* vbox = NewFormWindow(form, *peer);
    GtkWidget* client = gtk_fixed_new();
    gtk_fixed_set_has_window(GTK_FIXED(client), TRUE);
    GdkColor bg = ToGdk(clFormBackground);
    gtk_widget_modify_bg(client, GTK_STATE_NORMAL, &bg);
    gtk_box_pack_start(GTK_BOX(vbox), client, TRUE, TRUE, 0);
    peer->Client = client;
    peer->Canvas = client;  // the canvas is drawn on the client area itself
    TGtk2::Connect(client, sigExposeEvent, OnClientExpose, &form);
    TGtk2::ConnectAfter(client, sigSizeRequest, OnClientRequest, nullptr);
    TGtk2::Connect(client, sigSizeAllocate, OnClientAllocate, &form);
    BuildControls(form, form, 0, 0);
    // The Tab key goes round the controls in the form's tab order.
    GList* chain = nullptr;
    for (GtkWidget* w : FocusChainWidgets(form)) chain = g_list_append(chain, w);
    gtk_container_set_focus_chain(GTK_CONTAINER(client), chain);
    g_list_free(chain);
    gtk_widget_show(vbox);
    gtk_widget_show_all(vbox);
    for (TControl* c : form.Controls())  // show_all showed the hidden ones too
        if (PeerOf(*c) && !c->Visible()) gtk_widget_hide(PeerOf(*c)->Widget);
}

bool TGtk2WidgetSet::ExecuteDialog(TFileDialog& dialog) {
    EnsureInit();
    bool save = dialog.IsSaveDialog();
    GtkWindow* parent = MainWindow();
    GtkWidget* d = gtk_file_chooser_dialog_new(dialog.Title.c_str(), parent,
                                               save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                               GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN,
                                               GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    std::vector<TFilterEntry> entries = ParseFilter(dialog.Filter);
    std::string base;
    if (!dialog.FileName.empty()) {
        gchar* b = g_path_get_basename(dialog.FileName.c_str());
        base = b;
        g_free(b);
    }
    const size_t shown = ShownFilter(entries, dialog.FilterIndex, base);
    for (size_t i = 0; i < entries.size(); ++i) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, entries[i].Name.c_str());
        for (const std::string& p : entries[i].Patterns) gtk_file_filter_add_pattern(f, AnyCase(p).c_str());
        gtk_file_chooser_add_filter(fc, f);
        if (i == shown) gtk_file_chooser_set_filter(fc, f);
    }
    if (dialog.FileName.empty() || !FolderOfNameExists(dialog.FileName)) {
        // Without a folder of its own the chooser starts in its "Recently Used"
        // view, where a typed name goes nowhere. Given a name in a folder that is
        // not there (gone since it was opened: the chooser takes no name typed
        // into a missing folder), it would start in the nearest folder above that
        // exists; in one the user cannot list, it would report "Could not read the
        // contents" in a box of its own that takes the keys typed. It starts where
        // the other back ends do: where the last dialog ended, or in the folder
        // DialogStartFolder finds, with no name proposed.
        gtk_file_chooser_set_current_folder(fc, DialogStartFolder(dialog.FileName).c_str());
    } else if (shown < entries.size() && !MatchesAny(entries[shown].Patterns, base)) {
        // The chooser would select the file in its list and, finding it hidden by
        // the filter once the folder is read, drop the filter: the box would be
        // empty and every file listed. It starts in the file's folder instead, a
        // save dialog with the name proposed.
        gchar* dir = g_path_get_dirname(dialog.FileName.c_str());
        gtk_file_chooser_set_current_folder(fc, dir);
        g_free(dir);
        if (save) gtk_file_chooser_set_current_name(fc, base.c_str());
    } else {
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

void TGtk2WidgetSet::ReportException(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!FInitialised) return;
    GtkWindow* parent = MainWindow();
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
