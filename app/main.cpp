// Program start: the application object, the main window, the event loop.
#include <cstdio>
#include <exception>

#include "app/mainform.h"

int main(int, char**) {
    try {
        lx::widgets::Application();
        lx::TForm1 form;
        lx::widgets::Application().Run(form);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lxbitmaptest: %s\n", e.what());
        return 1;
    }
    return 0;
}
