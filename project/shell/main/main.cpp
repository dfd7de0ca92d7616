#include "project/shell/interface/QBLApplication.h"
#include "project/shell/preferences/PreferencesWindowController.h"

int main(int argc, char** argv)
{
    QBLApplication application(argc, argv);
    PreferencesWindowController::install();
    return application.run();
}
