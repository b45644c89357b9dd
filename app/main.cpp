// Program start: the application object, the main window, the event loop.
#include "app/mainform.h"

int main(int argc, char** argv) {
    lx::widgets::Application();
    lx::TForm1 form;
    lx::widgets::Application().Run(form);
    return 0;
}
