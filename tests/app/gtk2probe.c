/* A GTK 2 module for the script tests of the GTK 2 program (GTK_MODULES=<this
 * module's path>): whenever a file chooser dialog answers, it writes to standard
 * error what the dialog showed at that moment, which no screenshot tells:
 *
 *   gtk2probe: dialog "TITLE" filter "NAME" file "FILE NAME"
 *
 * with filter "" when no filter was selected (the box empty, every file listed),
 * and the file's name without its folder: the name typed or proposed in a save
 * dialog, the file selected in an open dialog ("" when there is none). */
#include <gtk/gtk.h>

#include <stdio.h>

static gboolean OnResponse(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data) {
    (void)hint;
    (void)data;
    GObject* dialog = count > 0 ? g_value_get_object(&values[0]) : NULL;
    if (dialog && GTK_IS_FILE_CHOOSER(dialog)) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        const gchar* filterName = filter ? gtk_file_filter_get_name(filter) : NULL;
        gchar* file = gtk_file_chooser_get_filename(chooser);
        gchar* base = file ? g_path_get_basename(file) : NULL;
        fprintf(stderr, "gtk2probe: dialog \"%s\" filter \"%s\" file \"%s\"\n", gtk_window_get_title(GTK_WINDOW(dialog)),
                filterName ? filterName : "", base ? base : "");
        fflush(stderr);
        g_free(base);
        g_free(file);
    }
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    /* The signal exists once its class does; the class stays for the hook. */
    g_type_class_ref(GTK_TYPE_DIALOG);
    g_signal_add_emission_hook(g_signal_lookup("response", GTK_TYPE_DIALOG), 0, OnResponse, NULL, NULL);
}
